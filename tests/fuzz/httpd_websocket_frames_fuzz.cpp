// Feeds arbitrary bytes as WebSocket frames to a server connection on
// loopback: a client upgrades, sends the input in pieces whose size the
// first byte chooses, and ends its stream. The endpoint echoes every message
// and pings on every pong. Whatever arrives, the WebSocket must end exactly
// once (one onClosed), give only messages within the limits and text that
// is UTF-8, send only close frames whose status may travel (none, or a
// code other than 1005, 1006 and 1015 and the undefined ones), and leave
// the server with no open connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "event/loop.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "httpd/websocket/endpoint.h"
#include "httpd/websocket/websocket.h"
#include "httpd/websocket/ws_frames.h"
#include "resolver/ranges/ip_address.h"

using namespace Zorvane;

namespace {

constexpr size_t frameLimit = 4096;
constexpr size_t messageLimit = 8192;

void check(bool condition)
{
    if (!condition) std::abort();
}

struct EchoEndpoint : Httpd::Endpoint
{
    int closed = 0;
    void onPong(Httpd::WebSocket *socket) override { socket->ping(); }
    void onMessage(Httpd::WebSocket *socket, const char *data, size_t size) override
    {
        check(size <= messageLimit);
        if (socket->opcode() == Httpd::WS::text) check(Httpd::WS::utf8(data, size));
        socket->frame(socket->opcode(), data, size, true);
    }
    void onClosed(Httpd::WebSocket *) override { ++closed; }
};

struct UpgradeHandler : Httpd::Handler
{
    EchoEndpoint *endpoint = nullptr;
    Httpd::Endpoint *onConnect(Httpd::Connection *, const Httpd::Header &) override { return endpoint; }
};

struct Rig
{
    Event::ThreadLoop loop;
    UpgradeHandler handler;
    Httpd::Server server{&loop, nullptr, &handler, 0};
    uint16_t port;

    Rig()
    {
        check(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        port = server.port(false);
        server.websocketLimits().frame = frameLimit;
        server.websocketLimits().message = messageLimit;
    }
};

int connect(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    return fd;
}

/** what the server sent, up to a bound: enough for the frames of one input */
std::string received;
constexpr size_t receivedLimit = 1 << 20;

/** takes whatever the server sent so that it never waits for the client */
void drain(int fd)
{
    char sink[65536];
    ssize_t got;
    while ((got = ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT)) > 0)
        if (received.size() < receivedLimit) received.append(sink, static_cast<size_t>(got));
}

/** every whole close frame the server sent after its answer carries no status or one that may travel */
void checkCloseFrames()
{
    size_t at = received.find("\r\n\r\n");
    if (at == std::string::npos) return;
    at += 4;
    while (received.size() - at >= 2) {
        const auto first = static_cast<uint8_t>(received[at]);
        uint64_t length = static_cast<uint8_t>(received[at + 1]) & 0x7F;
        size_t header = 2;
        if (length >= 126) {
            const size_t extra = length == 126 ? 2 : 8;
            if (received.size() - at < 2 + extra) return;
            length = 0;
            for (size_t i = 0; i < extra; ++i) length = length << 8 | static_cast<uint8_t>(received[at + 2 + i]);
            header += extra;
        }
        if (received.size() - at - header < length) return;
        if ((first & 0x0F) == Httpd::WS::close) {
            check(length == 0 || length == 2);
            if (length == 2)
                check(Httpd::WS::sendable(static_cast<uint16_t>(static_cast<uint8_t>(received[at + 2]) << 8 |
                                                                static_cast<uint8_t>(received[at + 3]))));
        }
        at += header + length;
    }
}

void sendAll(int fd, const char *data, size_t size, Rig &rig)
{
    size_t done = 0;
    while (done < size) {
        ssize_t sent = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) done += static_cast<size_t>(sent);
        else if (sent < 0 && errno != EAGAIN && errno != EINTR) return;
        drain(fd);
        ev_run(rig.loop.loop(), EVRUN_NOWAIT);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static Rig rig;
    if (size == 0) return 0;
    EchoEndpoint endpoint;
    rig.handler.endpoint = &endpoint;
    received.clear();
    const size_t piece = 1 + bytes[0] % 64;
    int fd = connect(rig.port);
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    sendAll(fd, head.data(), head.size(), rig);
    const char *data = reinterpret_cast<const char *>(bytes + 1);
    for (size_t offset = 0; offset < size - 1; offset += piece)
        sendAll(fd, data + offset, std::min(piece, size - 1 - offset), rig);
    ::shutdown(fd, SHUT_WR);
    while (rig.server.connections() > 0) {
        drain(fd);
        ev_run(rig.loop.loop(), EVRUN_ONCE);
    }
    drain(fd);
    ::close(fd);
    check(endpoint.closed == 1);
    checkCloseFrames();
    return 0;
}
