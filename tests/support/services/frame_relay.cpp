/*
 * Relays one AMQP client connection to a broker on two threads. up joins the client to the broker,
 * starts down, and copies client bytes unchanged. down buffers broker bytes, cuts them into whole
 * frames and hands each to the rewrite before sending it on. When either side stops, its thread
 * shuts down the other socket, and the destructor raises the closing flag before joining both
 * threads.
 */
#include "support/services/frame_relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include "support/services/relay_sockets.h"

namespace Support {

using namespace RelaySockets;

namespace {

// type, channel and payload size before the payload; the end octet after it
constexpr size_t frameHeader = 7;
constexpr size_t frameEnd = 1;

// the size of the whole frame at the front of the bytes, 0 while its header is not there
size_t frameSize(const std::string &bytes)
{
    if (bytes.size() < frameHeader) return 0;
    // The payload size is the four octets at offset 3, so a header with size 12 gives 7 + 12 + 1 =
    // 20 octets.
    return frameHeader + FrameRelay::number(bytes, 3, 4) + frameEnd;
}

}

uint64_t FrameRelay::number(const std::string &frame, size_t at, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value = value << 8 | static_cast<uint8_t>(frame[at + i]);
    return value;
}

void FrameRelay::setNumber(std::string &frame, size_t at, size_t size, uint64_t value)
{
    // Writes from the last octet backwards, shifting value right each time, so the number is
    // stored big-endian and bits beyond size octets are dropped.
    for (size_t i = size; i-- > 0; value >>= 8) frame[at + i] = static_cast<char>(value & 0xFF);
}

FrameRelay::FrameRelay(uint16_t serverPort, Rewrite rewrite) : _rewrite(std::move(rewrite))
{
    _listener = RelaySockets::listen(_port);
    _upstream = std::thread(&FrameRelay::up, this, serverPort);
}

FrameRelay::~FrameRelay()
{
    // Sockets are shut down before the joins so the loops see their ends, and closed only after
    // the joins so no thread still uses a closed descriptor.
    _closing = true;
    for (int fd : {_client.load(), _server.load()})
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    _upstream.join();
    if (_downstream.joinable()) _downstream.join();
    for (int fd : {_client.load(), _server.load(), _listener})
        if (fd >= 0) ::close(fd);
}

void FrameRelay::up(uint16_t serverPort)
{
    if (!join(_listener, serverPort, _closing, _client, _server)) return;
    _downstream = std::thread(&FrameRelay::down, this);
    char buffer[64 * 1024];
    while (!_closing) {
        if (!readable(_client)) continue;
        ssize_t got = ::recv(_client, buffer, sizeof(buffer), 0);
        if (got <= 0 || !sendAll(_server, buffer, static_cast<size_t>(got))) break;
    }
    _clientGone = true;
    // the client went: so does its connection to the broker, which delivers again what it held
    ::shutdown(_server, SHUT_RDWR);
}

void FrameRelay::down()
{
    std::string pending;
    char buffer[64 * 1024];
    while (!_closing) {
        if (!readable(_server)) continue;
        ssize_t got = ::recv(_server, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        bool sent = true;
        // A frame leaves only once pending holds all of it; a partial frame waits for more bytes,
        // and a failed send ends the loop.
        for (size_t size = frameSize(pending); sent && size != 0 && pending.size() >= size; size = frameSize(pending)) {
            std::string frame = pending.substr(0, size);
            pending.erase(0, size);
            _rewrite(frame);
            sent = sendAll(_client, frame.data(), frame.size());
        }
        if (!sent) break;
    }
    ::shutdown(_client, SHUT_RDWR);
}

}
