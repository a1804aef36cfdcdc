// Feeds arbitrary bytes as a client's whole byte stream to a server
// connection on loopback: request heads, pipelined requests, bodies of known
// length, chunked or form bodies, an upgrade to WebSocket and frames after
// it. The first byte chooses the size of the pieces the stream is sent in,
// the second how and when the client goes away: after its last byte with a
// half close or a reset, or with a reset after a number of pieces. The
// handler answers a GET at once, or later for a path that begins with
// /later (at the next piece, or once the client has gone), closes for
// /close, answers every body, and echoes WebSocket messages.
//
// Whatever arrives: the server sends only responses (its output begins
// with a status line), a WebSocket ends exactly once and sends only close
// frames whose status may travel, a connection never ends while a response
// is held for later, and once the client has gone the server has no
// connection and no descriptor more than before.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include "event/loop.h"
#include "httpd/bodies/variables.h"
#include "httpd/server/connection.h"
#include "httpd/server/features.h"
#include "httpd/server/handler.h"
#include "httpd/server/header.h"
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

/** a connection that has not ended this long after its client went away never will */
constexpr std::chrono::seconds endLimit{10};

/** far beyond the limit above */
constexpr double idleLimit = 60.;

/** short: the server also finishes some work on a loop pass of its own, which a tick brings sooner */
constexpr double tickInterval = 0.001;

void check(bool condition, int line = __builtin_LINE())
{
    if (condition) return;
    fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

struct EchoEndpoint : Httpd::Endpoint
{
    int connected = 0, closed = 0;
    void onConnected(Httpd::WebSocket *, const Httpd::Header &) override { ++connected; }
    void onMessage(Httpd::WebSocket *socket, const char *data, size_t size) override
    {
        check(size <= messageLimit);
        if (socket->opcode() == Httpd::WS::text) check(Httpd::WS::utf8(data, size));
        socket->frame(socket->opcode(), data, size, true);
    }
    void onClosed(Httpd::WebSocket *) override { ++closed; }
};

/** a response held for later: the connection must stay until it is given */
struct Later
{
    Httpd::Connection *connection;
    Httpd::Features features;
};

struct AnsweringHandler : Httpd::Handler
{
    EchoEndpoint *endpoint = nullptr;
    std::vector<Later> later;

    Httpd::Collector *onFetch(Httpd::Connection *connection, const Httpd::Header &header) override
    {
        const std::string_view path = header.resource().str();
        if (path.rfind("/later", 0) == 0) {
            later.push_back({connection, Httpd::Features(header)});
            return nullptr;
        }
        if (path.rfind("/close", 0) == 0) {
            connection->close(Httpd::Features(header), 200, "bye");
            return nullptr;
        }
        connection->response(Httpd::Features(header), 200, "text/plain", "ok", 2);
        return nullptr;
    }

    Httpd::Collector *onSubmit(Httpd::Connection *connection, const Httpd::Header &header,
                               const Httpd::Variables &) override
    {
        connection->response(Httpd::Features(header), 200, "text/plain", "form", 4);
        return nullptr;
    }

    Httpd::Collector *onSubmit(Httpd::Connection *connection, const Httpd::Header &header, const char *,
                               size_t size) override
    {
        const std::string text = std::to_string(size);
        connection->response(Httpd::Features(header), 200, "text/plain", text.data(), text.size());
        return nullptr;
    }

    Httpd::Endpoint *onConnect(Httpd::Connection *, const Httpd::Header &) override { return endpoint; }

    /** gives every held response */
    void answer()
    {
        std::vector<Later> held;
        held.swap(later);
        for (Later &one : held) one.connection->response(one.features, 200, "text/plain", "later", 5);
    }
};

struct Rig
{
    Event::ThreadLoop loop;
    AnsweringHandler handler;
    Httpd::Server server{&loop, nullptr, &handler, 0};
    uint16_t port;

    /** wakes the loop now and then, so that a wait for the end is checked against its limit */
    ev_timer tick;

    Rig()
    {
        check(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        port = server.port(false);
        // the idle limit must not end a connection that should have ended already
        server.idleTimeout(idleLimit);
        ev_timer_init(
            &tick, [](struct ev_loop *, ev_timer *, int) {}, tickInterval, tickInterval);
        ev_timer_start(loop.loop(), &tick);
        server.websocketLimits().frame = frameLimit;
        server.websocketLimits().message = messageLimit;
    }
};

size_t openDescriptors()
{
    size_t count = 0;
    DIR *folder = ::opendir("/proc/self/fd");
    check(folder != nullptr);
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
    return count;
}

/** a close that sends a reset: the client's end leaves nothing behind in the kernel either */
void reset(int fd)
{
    linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    ::close(fd);
}

/** what the server sent, up to a bound */
std::string received;
constexpr size_t receivedLimit = 1 << 20;

/** takes whatever the server sent so that it never waits for the client */
void drain(int fd) { Support::drainInto(fd, received, receivedLimit); }

/** sends the piece while the server runs; false when the server no longer takes it */
bool sendAll(int fd, const char *data, size_t size, Rig &rig)
{
    size_t done = 0;
    while (done < size) {
        ssize_t sent = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) done += static_cast<size_t>(sent);
        else if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
        drain(fd);
        ev_run(rig.loop.loop(), EVRUN_NOWAIT);
    }
    // the server reads and answers what it got before the next piece
    ev_run(rig.loop.loop(), EVRUN_NOWAIT);
    drain(fd);
    return true;
}

/** every whole close frame after the upgrade answer carries no status or one that may travel */
void checkCloseFrames()
{
    for (int status : Support::closeStatuses(received))
        check(status == Support::noStatus || (status >= 0 && Httpd::WS::sendable(static_cast<uint16_t>(status))));
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static Rig rig;
    if (size < 2) return 0;
    // counted for each input: between inputs libFuzzer may start its symbolizer, which keeps pipes open
    const size_t descriptors = openDescriptors();
    EchoEndpoint endpoint;
    rig.handler.endpoint = &endpoint;
    received.clear();

    // the first byte: pieces of 1 to 64 bytes, or the whole stream at once
    const size_t piece = bytes[0] == 0xFF ? size : 1 + bytes[0] % 64;
    // the second: bit 0 a reset instead of a half close at the end; bit 1
    // held answers given at every piece rather than after the client went;
    // the rest, when not 0, the number of pieces after which the client
    // resets the connection whatever is left
    const bool resetAtEnd = bytes[1] & 1;
    const bool answerEarly = bytes[1] & 2;
    const size_t leaveAfter = bytes[1] >> 2;

    const char *data = reinterpret_cast<const char *>(bytes + 2);
    const size_t length = size - 2;
    int fd = Support::connectLoopback(rig.port);
    check(fd >= 0);
    bool open = true;
    size_t pieces = 0;
    for (size_t offset = 0; offset < length && open; offset += piece) {
        open = sendAll(fd, data + offset, std::min(piece, length - offset), rig);
        if (answerEarly) rig.handler.answer();
        if (leaveAfter != 0 && ++pieces == leaveAfter) break;
    }
    const bool abortive = resetAtEnd || (leaveAfter != 0 && pieces == leaveAfter);
    if (abortive) {
        drain(fd);
        reset(fd);
    } else ::shutdown(fd, SHUT_WR);

    // a connection whose answer is held stays until it is given, then ends
    const auto start = std::chrono::steady_clock::now();
    while (rig.server.connections() > 0) {
        if (!rig.handler.later.empty()) {
            ev_run(rig.loop.loop(), EVRUN_NOWAIT);
            rig.handler.answer();
            continue;
        }
        check(std::chrono::steady_clock::now() - start < endLimit);
        if (!abortive) drain(fd);
        ev_run(rig.loop.loop(), EVRUN_ONCE);
    }
    check(rig.handler.later.empty());
    if (!abortive) {
        drain(fd);
        reset(fd);
    }

    check(endpoint.closed == endpoint.connected);
    if (!received.empty()) check(received.rfind("HTTP/", 0) == 0);
    if (endpoint.connected == 1) checkCloseFrames();
    check(openDescriptors() == descriptors);
    return 0;
}
