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

#include <sys/socket.h>
#include <unistd.h>

#include "event/loop.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "httpd/websocket/endpoint.h"
#include "httpd/websocket/websocket.h"
#include "httpd/websocket/ws_frames.h"
#include "resolver/ranges/ip_address.h"
#include "support/rigs/loopback_stream.h"
#include "support/rigs/server_frames.h"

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

/** what the server sent, up to a bound: enough for the frames of one input */
std::string received;
constexpr size_t receivedLimit = 1 << 20;

/** takes whatever the server sent so that it never waits for the client */
void drain(int fd) { Support::drainInto(fd, received, receivedLimit); }

/** every whole close frame after the upgrade answer carries no status or one that may travel */
void checkCloseFrames()
{
    for (int status : Support::closeStatuses(received))
        check(status == Support::noStatus || (status >= 0 && Httpd::WS::sendable(static_cast<uint16_t>(status))));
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
    int fd = Support::connectLoopback(rig.port);
    check(fd >= 0);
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
