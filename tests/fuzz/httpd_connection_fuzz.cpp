// Feeds arbitrary bytes as a client's whole byte stream to a server
// connection on loopback: request heads, pipelined requests, bodies of known
// length, chunked or form bodies, an upgrade to WebSocket and frames after
// it. The first byte chooses the size of the pieces the stream is sent in,
// the second how and when the client goes away: after its last byte with a
// half close or a reset, or with a reset after a number of pieces. The
// handler answers a GET at once, or later for a path that begins with
// /later (at the next piece, or once the client has gone), closes for
// /close, answers /large with a large body (the first two of an input),
// answers every body, and echoes WebSocket messages. A stream that asks
// for /large is read slowly, through small socket buffers, for longer
// than the server's stall limit (short for it): a client that takes its
// answer gets it whole.
//
// Whatever arrives: the server sends only responses (its output begins
// with a status line), a WebSocket ends exactly once and sends only close
// frames whose status may travel, a connection never ends while a response
// is held for later (one whose client went waits uncounted until the answer
// is given), and once the client has gone the server has no connection and
// no descriptor more than before.
//
// And the server sees the requests the client framed, no others: the
// stream is also framed here, on its own (a line ends at its first LF, with
// a CR before it or not, and a head at its first empty line; its body is
// framed by the transfer coding or the length, whatever the method, and a
// head with both, or with a length that is no decimal number of 63 bits,
// is refused, as nginx does; a GET or HEAD is answered before its body
// comes, and may be the last request given when its body never ends), and
// the requests the handler was given must be the first of those, in order,
// so that bytes inside a body are never served as a request. (After an
// answer given before its body, the server may still close for a body that
// does not end soundly; the framing here, lenient, cannot tell.) At most one answer more than the requests given (a
// closing one), and when no answer was held, one for each request given and, when every answer kept the connection,
// every request the client framed given.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "event/loop.h"
#include "httpd/bodies/variables.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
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

/** a connection that has not ended this long after its client went away never will */
constexpr std::chrono::seconds endLimit{10};

/** far beyond the limit above */
constexpr double idleLimit = 60.;

/** a large answer, how many of them an input gets, and the rate and stall limit it is read under: some 0.4 s each */
constexpr size_t largeSize = 192 * 1024;
constexpr int largeAnswers = 2;
constexpr double slowRate = 512 * 1024;
constexpr double slowStall = 0.15;

/** the socket buffers of both ends while a large answer is read slowly */
constexpr int smallBuffer = 4096;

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

/** a request as framed: its method and target */
struct Request
{
    std::string method;
    std::string target;

    bool operator==(const Request &) const = default;
};

struct AnsweringHandler : Httpd::Handler
{
    EchoEndpoint *endpoint = nullptr;
    std::vector<Later> later;

    /** the requests given to the handler, in order, and whether one was held */
    std::vector<Request> given;
    bool held = false;

    /** the client ports of the connections accepted */
    std::vector<uint16_t> accepted;

    /** large answers given in this input */
    int large = 0;
    const std::string largeBody = std::string(largeSize, 'L');

    void onConnected(Httpd::Premature *connection) override { accepted.push_back(connection->peer().port()); }

    void record(const Httpd::Header &header)
    {
        given.push_back({Httpd::Method::name(header.method().code()), std::string(header.resource().str())});
    }

    Httpd::Collector *onFetch(Httpd::Connection *connection, const Httpd::Header &header) override
    {
        record(header);
        const std::string_view path = header.resource().str();
        if (path.rfind("/later", 0) == 0) {
            later.push_back({connection, Httpd::Features(header)});
            held = true;
            return nullptr;
        }
        if (path.rfind("/close", 0) == 0) {
            connection->close(Httpd::Features(header), 200, "bye");
            return nullptr;
        }
        if (path.rfind("/large", 0) == 0 && large < largeAnswers) {
            ++large;
            // the kernel holds little of it: the rest waits in the server for the slow reader
            ::setsockopt(connection->socket()->fd(), SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof(smallBuffer));
            connection->response(Httpd::Features(header), 200, "text/plain", largeBody.data(), largeBody.size());
            return nullptr;
        }
        connection->response(Httpd::Features(header), 200, "text/plain", "ok", 2);
        return nullptr;
    }

    Httpd::Collector *onSubmit(Httpd::Connection *connection, const Httpd::Header &header,
                               const Httpd::Variables &) override
    {
        record(header);
        connection->response(Httpd::Features(header), 200, "text/plain", "form", 4);
        return nullptr;
    }

    Httpd::Collector *onSubmit(Httpd::Connection *connection, const Httpd::Header &header, const char *,
                               size_t size) override
    {
        record(header);
        const std::string text = std::to_string(size);
        connection->response(Httpd::Features(header), 200, "text/plain", text.data(), text.size());
        return nullptr;
    }

    Httpd::Endpoint *onConnect(Httpd::Connection *, const Httpd::Header &header) override
    {
        record(header);
        return endpoint;
    }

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

bool same(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

constexpr uint64_t largestLength = 0x7fffffffffffffff;

/** the framing a head announces; false where no reading of it is sound (the server must refuse it) */
struct Framing
{
    bool chunked = false;
    bool sized = false;
    uint64_t length = 0;

    bool read(std::string_view name, std::string_view value, bool &chunkedLast)
    {
        if (same(name, "content-length")) {
            if (sized || value.empty()) return false;
            for (char c : value) {
                if (c < '0' || c > '9') return false;
                // leading zeros count for nothing; a value past 63 bits is no length
                if (length > (largestLength - static_cast<uint64_t>(c - '0')) / 10) return false;
                length = length * 10 + static_cast<uint64_t>(c - '0');
            }
            sized = true;
        } else if (same(name, "transfer-encoding")) {
            chunked = true;
            while (!value.empty()) {
                const size_t comma = value.find(',');
                const std::string_view coding = trimmed(value.substr(0, comma));
                if (!coding.empty()) {
                    // nothing may follow chunked
                    if (chunkedLast) return false;
                    chunkedLast = same(coding, "chunked");
                }
                if (comma == std::string_view::npos) break;
                value.remove_prefix(comma + 1);
            }
        }
        return true;
    }
};

/** the end of a chunked body that begins at `at`, or npos when it does not end soundly in the stream */
size_t chunkedEnd(std::string_view stream, size_t at)
{
    constexpr size_t largestDigits = 16;
    while (true) {
        const size_t line = stream.find("\r\n", at);
        if (line == std::string_view::npos) return line;
        uint64_t size = 0;
        size_t digits = 0;
        for (; at + digits < line && std::isxdigit(static_cast<unsigned char>(stream[at + digits])); ++digits) {
            if (digits == largestDigits) return std::string_view::npos;
            const char digit = static_cast<char>(std::tolower(static_cast<unsigned char>(stream[at + digits])));
            size = size * 16 + static_cast<uint64_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
        }
        if (digits == 0) return std::string_view::npos;
        at = line + 2;
        if (size == 0) break;
        const size_t left = stream.size() - at;
        if (size > left || left - size < 2 || stream.substr(at + size, 2) != "\r\n") return std::string_view::npos;
        at += size + 2;
    }
    // trailer lines up to the empty one
    while (true) {
        const size_t line = stream.find("\r\n", at);
        if (line == std::string_view::npos) return line;
        if (line == at) return at + 2;
        at = line + 2;
    }
}

/** where the head that begins at `at` ends (after its empty line: LF, or CR LF, after a LF); npos while incomplete */
size_t headEnd(std::string_view stream, size_t at)
{
    for (size_t line = stream.find('\n', at); line != std::string_view::npos; line = stream.find('\n', line + 1)) {
        if (stream.substr(line + 1, 1) == "\n") return line + 2;
        if (stream.substr(line + 1, 2) == "\r\n") return line + 3;
    }
    return std::string_view::npos;
}

/** the next line of the head, without its LF and the CR before it */
std::string_view nextLine(std::string_view &head)
{
    const size_t feed = head.find('\n');
    std::string_view line = head.substr(0, feed);
    head.remove_prefix(feed == std::string_view::npos ? head.size() : feed + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

/**
 *  The requests of the client's stream as framed here, on their own, up to
 *  the first that is incomplete or that no sound server reads (the server
 *  must stop there too). Lenient where the server is strict, since the
 *  server then stops first.
 */
std::vector<Request> frameRequests(std::string_view stream, bool &answeredFirst)
{
    static const std::string_view methods[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                               "CONNECT", "OPTIONS", "TRACE", "PATCH"};
    std::vector<Request> requests;
    size_t at = 0;
    while (at < stream.size()) {
        const size_t end = headEnd(stream, at);
        if (end == std::string_view::npos) break;
        std::string_view head = stream.substr(at, end - at);
        const std::string_view line = nextLine(head);
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) break;
        Request request{std::string(line.substr(0, space)), ""};
        if (std::find(std::begin(methods), std::end(methods), request.method) == std::end(methods)) break;
        const size_t from = line.find_first_not_of(' ', space);
        if (from == std::string_view::npos) break;
        request.target = std::string(line.substr(from, line.find_first_of(" \t\n\v\f\r", from) - from));
        Framing framing;
        bool chunkedLast = false, sound = true;
        while (sound) {
            const std::string_view field = nextLine(head);
            // the empty line
            if (field.empty()) break;
            const size_t colon = field.find(':');
            if (colon != std::string_view::npos)
                sound = framing.read(field.substr(0, colon), trimmed(field.substr(colon + 1)), chunkedLast);
        }
        if (!sound || (framing.chunked && !chunkedLast) || (framing.chunked && framing.sized)) break;
        at = end;
        // answered before its body comes: given once its head is, whatever becomes of the body
        const bool fetching = request.method == "GET" || request.method == "HEAD";
        if (fetching) requests.push_back(request);
        // its answer keeps the connection before the server knows whether the body ends soundly
        if (fetching && (framing.chunked || framing.length > 0)) answeredFirst = true;
        if (framing.chunked) {
            at = chunkedEnd(stream, at);
            if (at == std::string_view::npos) break;
        } else {
            if (stream.size() - at < framing.length) break;
            at += static_cast<size_t>(framing.length);
        }
        if (!fetching) requests.push_back(std::move(request));
    }
    return requests;
}

/**
 *  What the server answered: final answers up to a switch of protocols, and
 *  whether each kept the connection. The answer to a HEAD among the
 *  requests given has no body, whatever its length says.
 */
struct Answers
{
    size_t count = 0;
    bool allKept = true;
    bool switched = false;

    /** the body of the last answer has not come whole (yet) */
    bool cut = false;

    Answers(std::string_view output, const std::vector<Request> &given)
    {
        while (!output.empty()) {
            const size_t end = output.find("\r\n\r\n");
            if (end == std::string_view::npos) return;
            const std::string_view head = output.substr(0, end + 4);
            output.remove_prefix(end + 4);
            const size_t space = head.find(' ');
            if (space == std::string_view::npos) return;
            const std::string_view code = head.substr(space + 1, 3);
            if (code.front() == '1' && code != "101") continue;
            ++count;
            if (code == "101") {
                switched = true;
                return;
            }
            if (head.find("\r\nconnection: keep-alive\r\n") == std::string_view::npos) allKept = false;
            if (count <= given.size() && given[count - 1].method == "HEAD") continue;
            const size_t length = head.find("\r\ncontent-length: ");
            if (length == std::string_view::npos) return;
            const size_t size = std::strtoul(head.data() + length + 18, nullptr, 10);
            cut = output.size() < size;
            if (cut) return;
            output.remove_prefix(size);
        }
    }
};

uint16_t localPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    check(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0);
    return ntohs(address.sin_port);
}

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

/** the stream is read slowly (the input asks for a large answer), now, and since when */
bool largeAsked = false;
bool slowly = false;
std::chrono::steady_clock::time_point slowSince;

/** takes whatever the server sent so that it never waits for the client, or only what the slow rate allows by now */
void drain(int fd)
{
    if (!slowly) {
        Support::drainInto(fd, received, receivedLimit);
        return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - slowSince).count();
    const double allowed = slowRate * seconds - static_cast<double>(received.size());
    char sink[16384];
    if (allowed < 1.) return;
    const ssize_t got = ::recv(fd, sink, std::min(sizeof(sink), static_cast<size_t>(allowed)), MSG_DONTWAIT);
    if (got > 0 && received.size() < receivedLimit) received.append(sink, static_cast<size_t>(got));
}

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

/**
 *  Reads at the slow rate until every request given has its answer whole
 *  (a WebSocket's upgrade ends the wait): a client that takes them must get
 *  them, however long it takes, within the limit.
 */
void takeAnswers(int fd, Rig &rig)
{
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        const Answers answers(received, rig.handler.given);
        if (answers.switched || received.size() >= receivedLimit) return;
        if (!answers.cut && answers.count >= rig.handler.given.size()) return;
        check(std::chrono::steady_clock::now() - start < endLimit);
        drain(fd);
        ev_run(rig.loop.loop(), EVRUN_ONCE);
    }
}

/** every whole close frame after the upgrade answer carries no status or one that may travel */
void checkCloseFrames()
{
    for (int status : Support::closeStatuses(received))
        check(status == Support::noStatus || (status >= 0 && Httpd::WS::sendable(static_cast<uint16_t>(status))));
}

/** the handler was given the first requests the client framed, each was answered, and all when nothing ended early */
void checkFraming(std::string_view stream, bool abortive, const AnsweringHandler &handler)
{
    bool answeredFirst = false;
    const std::vector<Request> framed = frameRequests(stream, answeredFirst);
    const std::vector<Request> &given = handler.given;
    check(given.size() <= framed.size());
    check(std::equal(given.begin(), given.end(), framed.begin()));
    // a reset may take answers with it, and only so much is kept of them
    if (abortive || received.size() >= receivedLimit) return;
    const Answers answers(received, given);
    check(answers.count <= given.size() + 1);
    // a client that ends its stream counts as gone: an answer held until then may be dropped
    if (handler.held) return;
    check(answers.count >= given.size());
    // requests that wait behind an answer the client still takes when it ends its stream go with it
    if (answers.allKept && !answers.switched && !answeredFirst && !largeAsked) check(given.size() == framed.size());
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
    rig.handler.given.clear();
    rig.handler.held = false;
    rig.handler.accepted.clear();
    rig.handler.large = 0;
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
    // a large answer is taken slowly, for longer than the stall limit, and must come whole
    largeAsked = slowly = std::string_view(data, length).find("/large") != std::string_view::npos;
    rig.server.stallTimeout(slowly ? slowStall : Httpd::Server::defaultStallTimeout);
    slowSince = std::chrono::steady_clock::now();
    const int fd = Support::connectLoopback(rig.port, slowly ? smallBuffer : 0);
    check(fd >= 0);
    bool open = true;
    size_t pieces = 0;
    for (size_t offset = 0; offset < length && open; offset += piece) {
        open = sendAll(fd, data + offset, std::min(piece, length - offset), rig);
        if (answerEarly) rig.handler.answer();
        if (leaveAfter != 0 && ++pieces == leaveAfter) break;
    }
    const bool abortive = resetAtEnd || (leaveAfter != 0 && pieces == leaveAfter);
    // the server may not have accepted the connection yet (a loaded loop,
    // or a late accept of an earlier input's): its count says nothing then
    const uint16_t port = localPort(fd);
    const auto accepting = std::chrono::steady_clock::now();
    while (std::find(rig.handler.accepted.begin(), rig.handler.accepted.end(), port) == rig.handler.accepted.end()) {
        check(std::chrono::steady_clock::now() - accepting < endLimit);
        ev_run(rig.loop.loop(), EVRUN_ONCE);
    }
    if (abortive) {
        drain(fd);
        reset(fd);
    } else {
        // a client that ends its stream counts as gone: the slow reader takes its answers whole first
        if (slowly && !rig.handler.held) takeAnswers(fd, rig);
        ::shutdown(fd, SHUT_WR);
    }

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
    // a client gone while its answer was held leaves the connection uncounted,
    // waiting for that answer: giving it must end the connection
    rig.handler.answer();
    if (!abortive) {
        // what the slow reader left in its socket is taken now
        slowly = false;
        drain(fd);
        reset(fd);
    }

    check(endpoint.closed == endpoint.connected);
    if (!received.empty()) check(received.rfind("HTTP/", 0) == 0);
    checkFraming(std::string_view(data, length), abortive, rig.handler);
    if (endpoint.connected == 1) checkCloseFrames();
    check(openDescriptors() == descriptors);
    return 0;
}
