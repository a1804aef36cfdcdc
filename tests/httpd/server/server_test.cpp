#include "httpd/server/server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dns/printable.h"
#include "httpd/bodies/collector.h"
#include "httpd/bodies/form_collector.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "network/proxy_header.h"
#include "openssl/connection.h"
#include "openssl/functions.h"
#include "openssl/ssl_context.h"
#include "resolver/ranges/ip_range.h"
#include "support/fixtures/heap_in_use.h"
#include "support/fixtures/net_namespace.h"
#include "support/fixtures/test_ca.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;
using Httpd::Collector;
using Httpd::Connection;
using Httpd::Features;
using Httpd::Header;
using Httpd::Premature;

namespace {

/** a body collector that records what it hears and may act on the connection */
struct RecordingCollector : Collector
{
    std::vector<std::string> *events;
    std::function<void(Connection *)> data;

    explicit RecordingCollector(std::vector<std::string> *events) : events(events) {}
    void onData(Connection *connection, const char *bytes, size_t size) override
    {
        events->push_back("data " + std::string(bytes, size));
        if (data) data(connection);
    }
    Collector *onCompleted(Connection *connection) override
    {
        (void)connection;
        events->push_back("completed");
        delete this;
        return nullptr;
    }
    void onAborted(Connection *connection) override
    {
        (void)connection;
        events->push_back("aborted");
        delete this;
    }
};

/** an application that answers every GET with "hello" and every body with "taken", with hooks */
struct TestHandler : Httpd::Handler
{
    std::vector<std::string> targets, bodies, errors, peers;
    int connected = 0;
    std::function<void(Premature *)> connecting;
    std::function<Collector *(Connection *, const Header &)> fetch, header;

    void onConnected(Premature *connection) override
    {
        ++connected;
        if (connecting) connecting(connection);
    }
    Collector *onFetch(Connection *connection, const Header &header) override
    {
        targets.emplace_back(header.resource().str());
        peers.emplace_back(DNS::Printable(connection->peer().ip()).data());
        if (fetch) return fetch(connection, header);
        connection->response(Features(header), 200, "text/plain", "hello", 5);
        return nullptr;
    }
    Collector *onSubmit(Connection *connection, const Header &header, const char *data, size_t size) override
    {
        targets.emplace_back(header.resource().str());
        bodies.emplace_back(data, size);
        connection->response(Features(header), 200, "text/plain", "taken", 5);
        return nullptr;
    }
    Collector *onHeader(Connection *connection, const Header &head) override
    {
        if (header) return header(connection, head);
        return Httpd::Handler::onHeader(connection, head);
    }
    void onError(const Premature *connection, const char *message) override
    {
        (void)connection;
        errors.emplace_back(message);
    }
};

/** a server on 127.0.0.1 with a short idle limit; every connection must be gone at the end */
class ServerTest : public ::testing::Test
{
protected:
    static constexpr double idle = 0.4;

    LoopRig rig;
    TestHandler handler;
    std::unique_ptr<Httpd::Server> server;
    uint16_t port = 0;

    void start(int maximum = 0)
    {
        server = std::make_unique<Httpd::Server>(rig.loop(), nullptr, &handler, maximum);
        ASSERT_TRUE(server->listen(Dns::IpAddress("127.0.0.1"), 0, false));
        server->idleTimeout(idle);
        port = server->port(false);
        ASSERT_NE(port, 0);
    }

    void SetUp() override { start(); }

    void TearDown() override
    {
        // the server must outlive its connections
        EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 5.));
    }

    /** runs the loop until the client holds the text (or the stream ended) */
    bool await(RawClient &client, const std::string &text, double seconds = 3.)
    {
        return rig.runUntil(
                   [&] {
                       client.pump();
                       return client.has(text) || client.ended;
                   },
                   seconds) &&
               client.has(text);
    }

    /** runs the loop until the server ended the client's stream */
    bool awaitEnd(RawClient &client, double seconds = 3.)
    {
        return rig.runUntil([&] { return !client.pump(); }, seconds);
    }

    /** the client's stream ends after one answer, 501 with the close, and no body was submitted */
    void expectUnimplemented(RawClient &client)
    {
        ASSERT_TRUE(awaitEnd(client, 30.));
        EXPECT_EQ(client.received.rfind("HTTP/1.1 501 Not Implemented\r\n", 0), 0u) << client.received;
        EXPECT_EQ(client.responses(), 1u);
        EXPECT_TRUE(client.has("connection: close"));
        EXPECT_TRUE(handler.bodies.empty());
    }

    /** the handler answers every body 501 at once, and the close may take two roomy idle periods */
    void refuseBodies()
    {
        server->idleTimeout(5.);
        handler.header = [](Connection *connection, const Header &head) -> Collector * {
            connection->close(Features(head), 501, "");
            return nullptr;
        };
    }

    /** a worker answers "/worker" with "worker", then runs `after`; every other target is answered "hello" at once */
    void workerAnswers(std::function<void()> after = nullptr)
    {
        handler.fetch = [after](Connection *connection, const Header &header) -> Collector * {
            const Features features(header);
            if (header.resource().str() != "/worker") {
                connection->response(features, 200, "text/plain", "hello", 5);
                return nullptr;
            }
            EXPECT_TRUE(connection->thread([connection, features, after] {
                connection->response(features, 200, "text/plain", "worker", 6);
                if (after) after();
            }));
            return nullptr;
        };
    }

    /**
     *  The client writes a POST head and a body of `size` bytes before it
     *  reads, on a thread of its own while the loop runs; the body bytes the
     *  server took. Awaited: the sender's end (every byte taken, a send
     *  error, or its own 30 s time-out).
     */
    size_t sendBeforeReading(RawClient &client, size_t size)
    {
        timeval limit{30, 0};
        EXPECT_EQ(setsockopt(client.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)), 0);
        const std::string head =
            "POST /upload HTTP/1.1\r\nhost: x\r\ncontent-length: " + std::to_string(size) + "\r\n\r\n";
        const std::string request = head + std::string(size, 'b');
        std::atomic<size_t> sent{0};
        std::atomic<bool> done{false};
        std::thread sender([&] {
            size_t at = 0;
            while (at < request.size()) {
                ssize_t result = ::send(client.fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
                if (result <= 0) break;
                at += static_cast<size_t>(result);
            }
            sent = at > head.size() ? at - head.size() : 0;
            done = true;
        });
        EXPECT_TRUE(rig.runUntil([&] { return done.load(); }, 60.));
        sender.join();
        return sent.load();
    }
};

constexpr char get11[] = "GET / HTTP/1.1\r\nhost: x\r\n\r\n";

TEST_F(ServerTest, TwoRequestsOnOneConnectionAreBothAnsweredAndKeptAlive)
{
    RawClient client(port);
    client.send(get11);
    ASSERT_TRUE(await(client, "hello"));
    client.send("GET /second HTTP/1.1\r\nhost: x\r\n\r\n");
    ASSERT_TRUE(rig.runUntil([&] {
        client.pump();
        return client.responses() == 2 && client.received.size() > 0 &&
               client.received.rfind("hello") > client.received.find("hello");
    }));
    EXPECT_FALSE(client.ended);
    EXPECT_EQ(client.received.find("HTTP/1.1 200 OK\r\n"), 0u);
    size_t second = client.received.find("HTTP/1.1 200 OK\r\n", 1);
    ASSERT_NE(second, std::string::npos);
    for (size_t at : {size_t(0), second}) {
        std::string response = client.received.substr(at);
        EXPECT_NE(response.find("connection: keep-alive\r\n"), std::string::npos);
        EXPECT_NE(response.find("keep-alive: timeout=1\r\n"), std::string::npos);
        EXPECT_NE(response.find("content-length: 5\r\n"), std::string::npos);
        EXPECT_NE(response.find("\r\ndate: "), std::string::npos);
    }
    EXPECT_EQ(handler.targets, (std::vector<std::string>{"/", "/second"}));
    EXPECT_EQ(server->connections(), 1u);
}

TEST_F(ServerTest, KeepAliveFollowsVersionAndConnectionHeader)
{
    struct Case
    {
        const char *request;
        bool open;
        const char *status;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nhost: x\r\n\r\n", true, "HTTP/1.1 200 OK"},
        {"GET / HTTP/1.0\r\n\r\n", false, "HTTP/1.0 200 OK"},
        {"GET / HTTP/1.0\r\nconnection: keep-alive\r\n\r\n", true, "HTTP/1.0 200 OK"},
        {"GET / HTTP/1.1\r\nhost: x\r\nconnection: Keep-Alive, close\r\n\r\n", false, "HTTP/1.1 200 OK"},
        {"GET / HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n", false, "HTTP/1.1 200 OK"},
        {"GET / HTTP/1.2\r\nhost: x\r\n\r\n", true, "HTTP/1.1 200 OK"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        RawClient client(port);
        client.send(c.request);
        ASSERT_TRUE(await(client, "hello"));
        EXPECT_EQ(client.received.find(c.status), 0u);
        EXPECT_EQ(client.has("connection: keep-alive"), c.open);
        // a kept connection stays open until the idle limit
        rig.runFor(0.05);
        EXPECT_EQ(client.pump(), c.open);
    }
}

TEST_F(ServerTest, SilentConnectionIsAnsweredRequestTimeout)
{
    RawClient silent(port);
    RawClient served(port);
    served.send(get11);
    ASSERT_TRUE(await(served, "hello"));
    // neither a new connection nor one after its response may sit idle
    for (RawClient *client : {&silent, &served}) {
        ASSERT_TRUE(awaitEnd(*client, 5 * idle));
        std::string answer = client->received.substr(
            client->received.find("hello") == std::string::npos ? 0 : client->received.find("hello") + 5);
        EXPECT_EQ(answer.find("HTTP/1.0 408 Request Time-out\r\n"), 0u) << answer;
        EXPECT_NE(answer.find("connection: close\r\n"), std::string::npos);
        EXPECT_EQ(answer.substr(answer.size() - 18), "connection timeout");
    }
}

TEST_F(ServerTest, MalformedHeadsAreAnsweredBadRequestAndClosed)
{
    struct Case
    {
        const char *request;
        const char *error;
    };
    const Case cases[] = {
        {"get / HTTP/1.1\r\n\r\n", "HTTP method not recognized"},
        {"GETX / HTTP/1.1\r\n\r\n", "resource missing in header"},
        {"GET / HTTP/1.1\r\nhost: x\r\nno colon here\r\n\r\n", "colon is missing"},
        {"POST / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked, gzip\r\n\r\n", nullptr},
        {"POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 5x\r\n\r\nhello", nullptr},
        // a coding under chunked, or a coding in HTTP/1.0, is not framed here as another reader would
        {"POST / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         "invalid transfer-encoding"},
        {"POST / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: gzip\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n",
         "invalid transfer-encoding"},
        {"POST / HTTP/1.0\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n", "invalid transfer-encoding"},
        // which site is meant must be plain
        {"GET / HTTP/1.1\r\n\r\n", "host missing in header"},
        {"GET / HTTP/1.1\r\nhost: x\r\nHost: y\r\n\r\n", "host given twice in header"},
        {"GET / HTTP/1.0\r\nhost: x\r\nhost: x\r\n\r\n", "host given twice in header"},
        {"POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello", "host missing in header"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        handler.errors.clear();
        RawClient client(port);
        client.send(c.request);
        ASSERT_TRUE(awaitEnd(client));
        EXPECT_EQ(client.received.find("HTTP/1.0 400 Bad Request\r\n"), 0u) << client.received;
        EXPECT_EQ(client.received.substr(client.received.size() - 11), "bad request");
        ASSERT_EQ(handler.errors.size(), 1u);
        if (c.error) {
            EXPECT_EQ(handler.errors[0], c.error);
        }
    }
    EXPECT_TRUE(handler.bodies.empty());
}

TEST_F(ServerTest, HeadLargerThanTheLimitIsAnswered431AndClosed)
{
    RawClient client(port);
    client.send("GET / HTTP/1.1\r\nx-long: " + std::string(Connection::headLimit, 'a'));
    ASSERT_TRUE(awaitEnd(client));
    EXPECT_EQ(client.received.find("HTTP/1.0 431 Request Header Fields Too Large\r\n"), 0u) << client.received;
    EXPECT_TRUE(handler.targets.empty());
}

TEST_F(ServerTest, HeadInPiecesIsParsedOnceCompleteAndTheBodyFollows)
{
    RawClient client(port);
    const std::string request = "POST /form HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\n\r\nhello";
    for (size_t at = 0; at < request.size(); at += 7) {
        client.send(request.substr(at, 7));
        rig.runFor(0.01);
    }
    ASSERT_TRUE(await(client, "taken"));
    EXPECT_EQ(handler.bodies, (std::vector<std::string>{"hello"}));
}

TEST_F(ServerTest, BodyFramingCannotBeSmuggled)
{
    struct Case
    {
        const char *name;
        std::string request;
        std::vector<std::string> bodies;
        std::vector<std::string> targets;
        bool open;
        size_t responses;
    };
    const Case cases[] = {
        // an empty value must not swallow the next line: the length holds
        {"empty value before the length",
         "POST /a HTTP/1.1\r\nhost: x\r\nx-empty:\r\ncontent-length: 5\r\n\r\nhelloGET /b HTTP/1.1\r\nhost: x\r\n\r\n",
         {"hello"},
         {"/a", "/b"},
         true,
         2},
        // the client may have meant either framing: refused (400) and closed, as nginx does
        {"length and transfer coding",
         "POST /a HTTP/1.1\r\nhost: x\r\ncontent-length: 4\r\ntransfer-encoding: "
         "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nGET /b "
         "HTTP/1.1\r\nhost: x\r\n\r\n",
         {},
         {},
         false,
         1},
        {"chunked body in two chunks",
         "POST /a HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n3\r\nhel\r\n2;x=y\r\nlo\r\n0\r\n\r\nGET /b "
         "HTTP/1.1\r\nhost: x\r\n\r\n",
         {"hello"},
         {"/a", "/b"},
         true,
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        handler.bodies.clear();
        handler.targets.clear();
        RawClient client(port);
        client.send(c.request);
        rig.runUntil([&] {
            client.pump();
            return client.responses() == c.responses && (c.open || client.ended);
        });
        rig.runFor(0.05);
        EXPECT_EQ(client.pump(), c.open);
        EXPECT_EQ(handler.bodies, c.bodies);
        EXPECT_EQ(handler.targets, c.targets);
        EXPECT_EQ(client.responses(), c.responses) << client.received;
        if (!c.open) {
            EXPECT_FALSE(client.has("keep-alive"));
        }
    }
}

// A body is framed whatever the method: the body of a GET is read to its
// end and dropped, and a request inside it is never answered. Each stream
// ends with a real request; its answer comes after any for the hidden one,
// so that the count is checked once it is in.
TEST_F(ServerTest, RequestHiddenInTheBodyOfAGetIsNeverAnswered)
{
    const std::string hidden = "GET /hidden HTTP/1.1\r\nhost: x\r\n\r\n";
    const std::string after = "GET /after HTTP/1.1\r\nhost: x\r\n\r\n";
    const std::string length = "content-length: " + std::to_string(hidden.size()) + "\r\n";
    char size[16];
    snprintf(size, sizeof(size), "%zx\r\n", hidden.size());
    const std::string chunked = "transfer-encoding: chunked\r\n\r\n" + std::string(size) + hidden + "\r\n0\r\n\r\n";
    struct Case
    {
        const char *name;
        std::string stream;
        std::vector<std::string> targets;
        std::vector<std::string> bodies;
    };
    const Case cases[] = {
        {"content length",
         "GET /carrier HTTP/1.1\r\nhost: x\r\n" + length + "\r\n" + hidden + after,
         {"/carrier", "/after"},
         {}},
        {"chunked", "GET /carrier HTTP/1.1\r\nhost: x\r\n" + chunked + after, {"/carrier", "/after"}, {}},
        {"on a kept connection",
         get11 + std::string("GET /carrier HTTP/1.1\r\nhost: x\r\n") + length + "\r\n" + hidden + after,
         {"/", "/carrier", "/after"},
         {}},
        {"a length of 0",
         "GET /carrier HTTP/1.1\r\nhost: x\r\ncontent-length: 0\r\n\r\n" + after,
         {"/carrier", "/after"},
         {}},
        {"another method",
         "DELETE /carrier HTTP/1.1\r\nhost: x\r\n" + length + "\r\n" + hidden + after,
         {"/carrier", "/after"},
         {hidden}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        handler.targets.clear();
        handler.bodies.clear();
        RawClient client(port);
        client.send(c.stream);
        ASSERT_TRUE(rig.runUntil([&] {
            client.pump();
            return client.responses() >= c.targets.size() && handler.targets.size() >= c.targets.size();
        }));
        EXPECT_EQ(handler.targets, c.targets);
        EXPECT_EQ(handler.bodies, c.bodies);
        EXPECT_EQ(client.responses(), c.targets.size()) << client.received;
        EXPECT_TRUE(client.pump());
    }
}

// A body that cannot be taken within the bounds is refused (413 when it
// is too large, 400 in an upgrade) and the connection closed, so that none
// of it is read as a request either.
TEST_F(ServerTest, BodyOfAGetOrAnUpgradeThatCannotBeTakenIsRefused)
{
    const std::string hidden = "GET /hidden HTTP/1.1\r\nhost: x\r\n\r\n";
    const std::string length = "content-length: " + std::to_string(hidden.size()) + "\r\n";
    struct Case
    {
        std::string request;
        const char *status;
        size_t errors;
    };
    const Case cases[] = {
        {"GET /carrier HTTP/1.1\r\nhost: x\r\ncontent-length: 10485761\r\n\r\n" + hidden,
         "HTTP/1.1 413 Request Entity Too Large\r\n", 0},
        {"GET /carrier HTTP/1.1\r\nhost: x\r\nupgrade: websocket\r\nconnection: upgrade\r\n"
         "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: 13\r\n" +
             length + "\r\n" + hidden,
         "HTTP/1.0 400 Bad Request\r\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        handler.errors.clear();
        RawClient client(port);
        client.send(c.request);
        ASSERT_TRUE(awaitEnd(client));
        EXPECT_EQ(client.received.rfind(c.status, 0), 0u) << client.received;
        EXPECT_EQ(client.responses(), 1u);
        EXPECT_EQ(handler.errors.size(), c.errors);
    }
    EXPECT_TRUE(handler.targets.empty());
}

TEST_F(ServerTest, BadChunkSizesAreAnsweredBadRequestAndClosed)
{
    const char *sizes[] = {"+5", "0x5", " 5", "-1", "5 5", "", "g", "fffffffffffffffff", "5\n"};
    for (const char *size : sizes) {
        SCOPED_TRACE(size);
        handler.bodies.clear();
        handler.errors.clear();
        RawClient client(port);
        client.send(std::string("POST / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n") + size +
                    "\r\nhello\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nhost: x\r\n\r\n");
        ASSERT_TRUE(awaitEnd(client));
        EXPECT_EQ(client.received.find("HTTP/1.0 400 Bad Request\r\n"), 0u) << client.received;
        EXPECT_EQ(client.responses(), 1u);
        EXPECT_TRUE(handler.bodies.empty());
        EXPECT_EQ(handler.errors.size(), 1u);
    }
    EXPECT_TRUE(std::find(handler.targets.begin(), handler.targets.end(), "/smuggled") == handler.targets.end());
}

// A request that arrives while the one before it is still being answered
// waits unread, and is given to the handler, and answered, after it.
TEST_F(ServerTest, RequestThatArrivesEarlyIsAnsweredAfterTheResponseBeforeIt)
{
    std::vector<Connection *> held;
    std::vector<std::unique_ptr<Features>> features;
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        held.push_back(connection);
        features.push_back(std::make_unique<Features>(header));
        return nullptr;
    };
    RawClient client(port);
    client.send(get11);
    ASSERT_TRUE(rig.runUntil([&] { return held.size() == 1; }));
    client.send(get11);
    rig.runFor(0.05);
    EXPECT_EQ(held.size(), 1u);
    held[0]->response(*features[0], 204);
    ASSERT_TRUE(rig.runUntil([&] { return held.size() == 2; }));
    held[1]->response(*features[1], 200, "text/plain", "second", 6);
    ASSERT_TRUE(await(client, "second"));
    EXPECT_EQ(client.received.find("HTTP/1.1 204 No Content\r\n"), 0u) << client.received;
    EXPECT_NE(client.received.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_EQ(client.received.find(" 400 "), std::string::npos);
    EXPECT_EQ(handler.targets.size(), 2u);
}

// Requests sent ahead while the answer before them is pending are not read
// beyond a bound: the kernel holds the client back, the server's memory
// stays flat, and the requests are served in turn once the answer is out.
TEST_F(ServerTest, RequestsSentAheadOfAPendingAnswerAreHeldBackByTheKernel)
{
    Connection *held = nullptr;
    std::unique_ptr<Features> features;
    bool answerNow = false;
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        if (answerNow) {
            connection->response(Features(header), 204);
            return nullptr;
        }
        held = connection;
        features = std::make_unique<Features>(header);
        return nullptr;
    };
    RawClient client(port);
    client.send(get11);
    ASSERT_TRUE(rig.runUntil([&] { return held != nullptr; }));
    std::string ahead;
    while (ahead.size() < (64u << 20)) ahead += get11;
    const size_t before = Support::heapInUse();
    size_t offered = 0;
    rig.runUntil(
        [&] {
            offered += client.offer(ahead.data() + offered, ahead.size() - offered);
            return offered == ahead.size();
        },
        1.);
    // far less than was sent ahead is taken, and the server holds at most a bound of it
    EXPECT_LT(offered, ahead.size());
    const size_t grown = Support::heapInUse() - before;
    EXPECT_LT(grown, 4u << 20) << "heap grew by " << grown;
    EXPECT_EQ(handler.targets.size(), 1u);
    Connection *first = held;
    held = nullptr;
    first->response(*features, 204);
    ASSERT_TRUE(rig.runUntil([&] { return held != nullptr; }, 60.));
    EXPECT_EQ(handler.targets.size(), 2u);
    // the rest is answered at once, and the client goes
    answerNow = true;
    held->response(*features, 204);
    ASSERT_TRUE(await(client, "HTTP/1.1 204 No Content\r\n"));
    client.hangup();
    // gone while the handler above still answers: the server finds out within bounds
    EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 60.));
    handler.fetch = nullptr;
}

// Every request with a body gets the interim answer first, a GET's too:
// its client then sends the body, which is dropped, not the next request
// in its place. The GET is answered at once, without waiting for its body.
TEST_F(ServerTest, ExpectContinueGetsTheInterimAnswerBeforeTheBody)
{
    for (const std::string method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        RawClient client(port);
        client.send(method + " / HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\nexpect: 100-continue\r\n\r\n");
        ASSERT_TRUE(await(client, "\r\n\r\n"));
        EXPECT_EQ(client.received.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
        if (method == "GET") {
            ASSERT_TRUE(await(client, "hello"));
        }
        client.send("hello");
        if (method == "GET") client.send(get11);
        ASSERT_TRUE(rig.runUntil([&] {
            client.pump();
            return client.responses() == (method == "POST" ? 2u : 3u);
        }));
        EXPECT_EQ(client.has("taken"), method == "POST");
    }
    EXPECT_EQ(handler.bodies, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(handler.targets, (std::vector<std::string>{"/", "/", "/"}));
}

// The handler takes no forms: the default collects the form within the
// body limit, and its default onSubmit answers 501 once the body is read.
TEST_F(ServerTest, FormThatNothingTakesIsReadThenAnswered501)
{
    RawClient client(port);
    client.send("POST /form HTTP/1.1\r\nhost: x\r\ncontent-type: application/x-www-form-urlencoded\r\n"
                "content-length: 3\r\n\r\na=1");
    expectUnimplemented(client);
}

// A handler that takes no bodies answers 501 from onHeader, before the body.
// A client that sends its whole body before it reads (5 MB) must still get
// that answer: the closing connection reads and drops the body instead of
// leaving the client to a reset or a send that never ends. What it reads so
// is bounded: a client that goes on well past 32 MiB is cut off (its send
// fails) and its place freed.
TEST_F(ServerTest, ClientThatSendsItsRefusedBodyBeforeReadingGetsTheAnswerWithinBounds)
{
    refuseBodies();
    struct Case
    {
        size_t size;
        bool answered;
    };
    for (const Case &c : {Case{5 << 20, true}, Case{96 << 20, false}}) {
        SCOPED_TRACE(c.size);
        RawClient client(port);
        const size_t taken = sendBeforeReading(client, c.size);
        if (c.answered) {
            EXPECT_EQ(taken, c.size);
            expectUnimplemented(client);
        } else {
            EXPECT_LT(taken, c.size);
            EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 30.));
        }
    }
}

TEST_F(ServerTest, EmptyBodyIsSubmittedAtOnce)
{
    RawClient client(port);
    client.send("POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 0\r\ncontent-type: text/plain\r\n\r\n");
    ASSERT_TRUE(await(client, "taken"));
    EXPECT_EQ(handler.bodies, (std::vector<std::string>{""}));
}

// Both places are held by requests the handler works on: no connection
// waits for nothing, so the third client waits until one of them ends.
// The idle limit is a time without bytes: an upload whose pieces are small
// but each within the limit is taken, as is a body that follows its head
// on a kept-alive connection after a pause within the limit each time.
TEST_F(ServerTest, UploadWhoseBytesFlowIsNeverTimedOut)
{
    constexpr double limit = 2.;
    server->idleTimeout(limit);
    constexpr size_t pieces = 24;
    constexpr size_t piece = 1024;
    RawClient client(port);
    client.send("POST /upload HTTP/1.1\r\nhost: x\r\ncontent-length: " + std::to_string(pieces * piece) + "\r\n\r\n");
    // three idle limits in all, a piece every eighth of one
    for (size_t i = 0; i < pieces; ++i) {
        rig.runFor(limit / 8);
        client.send(std::string(piece, 'u'));
    }
    ASSERT_TRUE(await(client, "taken", 10.));
    EXPECT_EQ(client.received.find("HTTP/1.1 200 OK\r\n"), 0u) << client.received;
    ASSERT_EQ(handler.bodies.size(), 1u);
    EXPECT_EQ(handler.bodies[0], std::string(pieces * piece, 'u'));

    // kept alive: the head comes after most of the limit, the body after most of another
    rig.runFor(limit * 0.6);
    client.send("POST /second HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\n\r\n");
    rig.runFor(limit * 0.6);
    client.send("hello");
    ASSERT_TRUE(rig.runUntil([&] {
        client.pump();
        return client.responses() == 2 && client.received.rfind("taken") > client.received.find("taken");
    }));
    EXPECT_FALSE(client.has("408"));
    EXPECT_EQ(handler.bodies.back(), "hello");
}

// Bytes that trickle in keep no head from its end for ever: a head must be
// complete within a few idle limits of its first byte.
TEST_F(ServerTest, HeadThatTricklesInIsAnsweredRequestTimeout)
{
    RawClient client(port);
    const std::string head = "GET / HTTP/1.1\r\nhost: x\r\nx-long: " + std::string(1000, 'a');
    size_t at = 0;
    ASSERT_TRUE(rig.runUntil(
        [&] {
            if (at < head.size()) client.send(head.substr(at++, 1));
            rig.runFor(idle / 4);
            return !client.pump();
        },
        30.));
    EXPECT_EQ(client.received.find("HTTP/1.0 408 Request Time-out\r\n"), 0u) << client.received;
    EXPECT_LT(at, head.size());
    EXPECT_TRUE(handler.targets.empty());
}

// A client that sent a bad request, or nothing within the idle limit, is
// answered and closed at once: its place is free as soon as the answer
// left, not after a linger for a client that sends nothing more.
TEST_F(ServerTest, AnsweredClientThatSendsNothingMoreFreesItsPlaceAtOnce)
{
    // long enough that a linger of two idle limits would show
    server->idleTimeout(3.);
    for (const char *request : {"get / HTTP/1.1\r\n\r\n", ""}) {
        SCOPED_TRACE(request);
        RawClient client(port);
        client.send(request);
        ASSERT_TRUE(rig.runUntil([&] { return client.pump(), client.has(*request ? "bad request" : "timeout"); }, 10.));
        EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 2.5));
        EXPECT_EQ(client.responses(), 1u);
    }
}

TEST_F(ServerTest, HeadGetsTheHeadOfTheGetWithoutItsBody)
{
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        const Features features(header);
        if (header.resource().str() == "/streamed") {
            // the services' way: a head without a length, the body by write(), the end by the close
            connection->result(features, 200);
            connection->header("content-type: text/plain", 24);
            connection->buffer("\r\n", 2);
            connection->flush();
            connection->write("streamed body", 13);
            connection->chunk("chunk", 5);
            connection->close();
            return nullptr;
        }
        connection->response(features, 200, "text/plain", "hello", 5);
        return nullptr;
    };
    RawClient client(port);
    client.send("HEAD / HTTP/1.1\r\nhost: x\r\n\r\n");
    ASSERT_TRUE(await(client, "\r\n\r\n"));
    // the same connection answers the next request: no body bytes came between
    client.send(get11);
    ASSERT_TRUE(await(client, "hello"));
    const size_t second = client.received.find("HTTP/1.1 200 OK\r\n", 1);
    ASSERT_NE(second, std::string::npos) << client.received;
    const std::string head = client.received.substr(0, second);
    EXPECT_EQ(head.find("HTTP/1.1 200 OK\r\n"), 0u);
    EXPECT_NE(head.find("content-length: 5\r\n"), std::string::npos);
    EXPECT_NE(head.find("content-type: text/plain\r\n"), std::string::npos);
    EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4);
    EXPECT_EQ(client.received.find("hello"), client.received.size() - 5);

    RawClient streamed(port);
    streamed.send("HEAD /streamed HTTP/1.1\r\nhost: x\r\n\r\n");
    ASSERT_TRUE(awaitEnd(streamed));
    EXPECT_EQ(streamed.received.find("HTTP/1.1 200 OK\r\n"), 0u);
    EXPECT_EQ(streamed.received.find("\r\n\r\n"), streamed.received.size() - 4) << streamed.received;

    // an answer that closes the connection sends no body to HEAD either
    RawClient missing(port);
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        connection->close(Features(header), 404, "not found");
        return nullptr;
    };
    missing.send("HEAD /missing HTTP/1.1\r\nhost: x\r\n\r\n");
    ASSERT_TRUE(awaitEnd(missing));
    EXPECT_EQ(missing.received.find("HTTP/1.1 404 Not Found\r\n"), 0u);
    EXPECT_NE(missing.received.find("content-length: 9\r\n"), std::string::npos);
    EXPECT_EQ(missing.received.find("\r\n\r\n"), missing.received.size() - 4) << missing.received;
    EXPECT_EQ(handler.targets, (std::vector<std::string>{"/", "/", "/streamed", "/missing"}));
}

// RFC 9112 lets a recipient read a bare LF as a line end: a head made of
// such lines is served, and one that mixes the two kinds too, as nginx
// reads them.
TEST_F(ServerTest, HeadOfBareLfLinesIsServed)
{
    RawClient client(port);
    client.send("GET /lf HTTP/1.1\nhost: x\n\nPOST /lf HTTP/1.1\nhost: x\ncontent-length: 2\n\nab");
    ASSERT_TRUE(rig.runUntil([&] {
        client.pump();
        return client.has("taken") || client.ended;
    }));
    EXPECT_EQ(client.received.find("HTTP/1.1 200 OK\r\n"), 0u) << client.received;
    EXPECT_EQ(handler.targets, (std::vector<std::string>{"/lf", "/lf"}));
    EXPECT_EQ(handler.bodies, (std::vector<std::string>{"ab"}));

    RawClient mixed(port);
    mixed.send("GET /mixed HTTP/1.1\nhost: x\r\nx-a: b\n\r\nGET /next HTTP/1.1\r\nhost: x\n\n");
    ASSERT_TRUE(rig.runUntil([&] { return mixed.pump(), mixed.responses() == 2; }));
    EXPECT_EQ(mixed.received.find("HTTP/1.1 200 OK\r\n"), 0u) << mixed.received;
    EXPECT_EQ(handler.targets, (std::vector<std::string>{"/lf", "/lf", "/mixed", "/next"}));
}

// An HTTP/1.0 client knows no interim answer: it is sent none.
TEST_F(ServerTest, ExpectContinueOfHttp10IsIgnored)
{
    RawClient old(port);
    old.send("POST / HTTP/1.0\r\ncontent-length: 5\r\nexpect: 100-continue\r\n\r\nhello");
    ASSERT_TRUE(awaitEnd(old));
    EXPECT_EQ(old.received.find("HTTP/1.0 200 OK\r\n"), 0u) << old.received;
    EXPECT_FALSE(old.has("100 Continue"));
}

// A body larger than any the server takes is refused with 413 before a
// byte of it is read, whatever the method.
TEST_F(ServerTest, BodyOverTheLimitIsAnswered413)
{
    const std::string length = std::to_string(Httpd::FormCollector::maximum + 1);
    for (const std::string method : {"POST", "GET", "HEAD", "PUT"}) {
        SCOPED_TRACE(method);
        RawClient client(port);
        client.send(method + " / HTTP/1.1\r\nhost: x\r\ncontent-length: " + length + "\r\n\r\n");
        ASSERT_TRUE(awaitEnd(client));
        EXPECT_EQ(client.received.find("HTTP/1.1 413 Request Entity Too Large\r\n"), 0u) << client.received;
        EXPECT_EQ(client.responses(), 1u);
    }
    EXPECT_TRUE(handler.targets.empty());
}

// Answers as nginx gives them: a version field that is not HTTP/d.d (and
// spaces) is 400, a later major version 505, both framings at once 400, a
// chunked body past the largest taken 413; each answer that closes says so.
TEST_F(ServerTest, VersionFieldsFramingsAndBodyBoundAreAnsweredAsNginxDoes)
{
    struct Case
    {
        std::string request;
        const char *status;
        bool chunks = false;
    };
    const std::string bad = "HTTP/1.0 400 Bad Request\r\n";
    const Case cases[] = {
        {"GET / HTTP/1.1x\r\nhost: x\r\n\r\n", bad.c_str()},
        {"GET / HTTP/1.1 extra\r\nhost: x\r\n\r\n", bad.c_str()},
        {"GET / HTTP/1.1\x99\r\nhost: x\r\n\r\n", bad.c_str()},
        {"GET / HTTP/1.1\t\r\nhost: x\r\n\r\n", bad.c_str()},
        {"GET / HTTP/2.0\r\nhost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version not supported\r\n"},
        {"POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         bad.c_str()},
        {"POST / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n",
         "HTTP/1.1 413 Request Entity Too Large\r\n", true},
    };
    const std::string chunk(1 << 20, 'c');
    char size[16];
    snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
    const std::string piece = size + chunk + "\r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        RawClient client(port);
        client.send(c.request);
        // a chunked body goes on in 1 MiB chunks until the answer comes, as the server takes them
        size_t at = 0;
        ASSERT_TRUE(rig.runUntil(
            [&] {
                if (c.chunks && !client.ended) {
                    at += client.offer(piece.data() + at, piece.size() - at);
                    if (at == piece.size()) at = 0;
                }
                return !client.pump();
            },
            30.));
        EXPECT_EQ(client.received.rfind(c.status, 0), 0u) << client.received.substr(0, 200);
        EXPECT_TRUE(client.has("\r\nconnection: close\r\n"));
        EXPECT_EQ(client.responses(), 1u);
    }
    EXPECT_TRUE(handler.targets.empty());
    EXPECT_TRUE(handler.bodies.empty());
}

// An answer that keeps the connection says so; one that closes it says
// that, so that the client sends its next request elsewhere.
TEST_F(ServerTest, AnswerThatClosesSaysConnectionClose)
{
    RawClient old(port);
    old.send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(awaitEnd(old));
    EXPECT_TRUE(old.has("\r\nconnection: close\r\n")) << old.received;
    RawClient closing(port);
    closing.send("GET / HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
    ASSERT_TRUE(awaitEnd(closing));
    EXPECT_TRUE(closing.has("\r\nconnection: close\r\n")) << closing.received;
    EXPECT_FALSE(closing.has("keep-alive"));
}

// Both places are held by requests the handler works on: nothing can be
// reclaimed, so the third client is answered 503 at once and closed rather
// than left in the kernel's queue; once one ends, the next client is served.
TEST(ServerLimit, ThirdConnectionIsRefused503UntilOneCloses)
{
    LoopRig rig;
    TestHandler handler;
    std::vector<std::pair<Connection *, Features>> held;
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        if (header.resource().str() == "/hold") held.emplace_back(connection, Features(header));
        else connection->response(Features(header), 200, "text/plain", "hello", 5);
        return nullptr;
    };
    Httpd::Server server(rig.loop(), nullptr, &handler, 2);
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
    uint16_t port = server.port(false);
    auto first = std::make_unique<RawClient>(port);
    RawClient second(port);
    for (RawClient *client : {first.get(), &second}) {
        client->send("GET /hold HTTP/1.1\r\nhost: x\r\n\r\n");
        const size_t before = held.size();
        ASSERT_TRUE(rig.runUntil([&] { return held.size() == before + 1; }));
    }
    EXPECT_EQ(server.connections(), 2u);
    RawClient third(port);
    third.send(get11);
    ASSERT_TRUE(rig.runUntil([&] { return !third.pump(); }));
    EXPECT_EQ(third.received.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << third.received;
    EXPECT_TRUE(third.has("connection: close\r\n"));
    EXPECT_EQ(third.responses(), 1u);
    EXPECT_EQ(handler.connected, 2);
    EXPECT_EQ(server.connections(), 2u);

    // the first ends: its answer is written, and it closes
    held[0].first->close(held[0].second, 204, "");
    ASSERT_TRUE(rig.runUntil([&] { return server.connections() == 1; }));
    RawClient fourth(port);
    fourth.send(get11);
    ASSERT_TRUE(rig.runUntil([&] {
        fourth.pump();
        return fourth.has("hello");
    }));
    EXPECT_EQ(handler.connected, 3);
    EXPECT_EQ(server.connections(), 2u);
    held[1].first->response(held[1].second, 204);
    first.reset();
    second.hangup();
    fourth.hangup();
    EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }));
}

// Every place is held by connections that wait for nothing: one lingering
// after its close (its client goes on sending a refused body), one that
// never sent a byte for longer than the head's grace, one kept alive after
// its answer. A new client takes
// the place of the one that waited longest, and the next one the place of
// the next; the others stay open.
TEST(ServerLimit, FullHouseGivesTheLongestIdlePlaceToANewClient)
{
    LoopRig rig;
    TestHandler handler;
    handler.header = [](Connection *connection, const Header &head) -> Collector * {
        connection->close(Features(head), 501, "");
        return nullptr;
    };
    Httpd::Server server(rig.loop(), nullptr, &handler, 3);
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
    server.idleTimeout(60.);
    // a new client's request may come within the grace: it waits for nothing only after it
    server.rateGrace(0.3);
    const uint16_t port = server.port(false);
    RawClient lingering(port);
    // the client goes on sending, so its close lingers for as long as the test needs
    auto pumped = [&](RawClient &client, const std::string &text) {
        return rig.runUntil([&] {
            lingering.offer("b", 1);
            client.pump();
            return client.has(text);
        });
    };
    lingering.send("POST /upload HTTP/1.1\r\nhost: x\r\ncontent-length: 100000\r\n\r\n" + std::string(1000, 'b'));
    ASSERT_TRUE(pumped(lingering, "501 Not Implemented"));
    RawClient silent(port);
    ASSERT_TRUE(rig.runUntil([&] {
        lingering.offer("b", 1);
        return server.connections() == 2;
    }));
    // past the silent one's grace, before the kept one waits
    rig.runUntil([&] { return lingering.offer("b", 1), false; }, 0.5);
    RawClient kept(port);
    kept.send(get11);
    ASSERT_TRUE(pumped(kept, "hello"));
    EXPECT_EQ(server.connections(), 3u);

    RawClient newcomer(port);
    newcomer.send(get11);
    ASSERT_TRUE(pumped(newcomer, "hello"));
    ASSERT_TRUE(rig.runUntil([&] { return !lingering.pump(); }));
    EXPECT_TRUE(silent.pump());
    EXPECT_TRUE(kept.pump());
    EXPECT_TRUE(silent.received.empty());
    EXPECT_EQ(server.connections(), 3u);

    RawClient next(port);
    next.send(get11);
    ASSERT_TRUE(pumped(next, "hello"));
    ASSERT_TRUE(rig.runUntil([&] { return !silent.pump(); }));
    EXPECT_TRUE(silent.received.empty());
    EXPECT_TRUE(kept.pump());
    EXPECT_TRUE(newcomer.pump());
    EXPECT_EQ(server.connections(), 3u);
    EXPECT_EQ(handler.connected, 5);

    for (RawClient *client : {&kept, &newcomer, &next}) client->hangup();
    EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }));
}

TEST(ServerLimit, NoLimitNeverStopsAccepting)
{
    LoopRig rig;
    TestHandler handler;
    Httpd::Server server(rig.loop(), nullptr, &handler, 0);
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 8; ++i) {
        // this thread also runs the loop
        clients.push_back(std::make_unique<RawClient>(server.port(false)));
        clients.back()->send(get11);
        ASSERT_TRUE(rig.runUntil([&] { return server.connections() == clients.size(); }));
    }
    EXPECT_TRUE(rig.runUntil([&] {
        size_t answered = 0;
        for (auto &client : clients) answered += (client->pump(), client->has("hello"));
        return answered == clients.size();
    }));
    clients.clear();
    EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }));
}

/** a TcpExt counter of /proc/net/netstat in this thread's network namespace */
uint64_t tcpExtCounter(const std::string &name)
{
    std::ifstream file("/proc/thread-self/net/netstat");
    std::string names, values;
    while (std::getline(file, names) && std::getline(file, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream keys(names), numbers(values);
        std::string key, number;
        while (keys >> key && numbers >> number)
            if (key == name) return std::stoull(number);
    }
    ADD_FAILURE() << "no TcpExt " << name;
    return 0;
}

// A burst of clients connects before the loop accepts a single one: the
// listener's queue holds every one of them (no handshake is dropped, none
// is answered with a SYN cookie), and every one is then served.
TEST(ServerListen, BurstOfConnectsIsQueuedWholeAndServed)
{
    // a namespace of its own: the counters are no other test's
    ASSERT_EQ(Support::isolate(), "") << "this test needs root to make a network namespace";
    constexpr size_t burst = 400;
    LoopRig rig;
    TestHandler handler;
    Httpd::Server server(rig.loop(), nullptr, &handler, 0);
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
    const uint64_t overflows = tcpExtCounter("ListenOverflows"), cookies = tcpExtCounter("SyncookiesSent");

    struct Client
    {
        int fd;
        bool sent = false;
        std::string received;
    };
    std::vector<Client> clients;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.port(false));
    for (size_t i = 0; i < burst; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        clients.push_back(Client{fd, false, {}});
        int result = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        ASSERT_TRUE(result == 0 || errno == EINPROGRESS) << strerror(errno);
    }
    EXPECT_EQ(tcpExtCounter("ListenOverflows") - overflows, 0u);
    EXPECT_EQ(tcpExtCounter("SyncookiesSent") - cookies, 0u);

    // each client asks once its connection stands, and reads its answer
    auto answered = [&] {
        size_t count = 0;
        for (Client &client : clients) {
            if (!client.sent) {
                pollfd writable{client.fd, POLLOUT, 0};
                if (::poll(&writable, 1, 0) != 1) continue;
                client.sent = ::send(client.fd, get11, sizeof(get11) - 1, MSG_NOSIGNAL) > 0;
            }
            char chunk[4096];
            ssize_t size = ::recv(client.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (size > 0) client.received.append(chunk, static_cast<size_t>(size));
            count += client.received.find("hello") != std::string::npos;
        }
        return count == clients.size();
    };
    EXPECT_TRUE(rig.runUntil(answered, 60.));
    EXPECT_EQ(handler.connected, static_cast<int>(burst));
    for (Client &client : clients) ::close(client.fd);
    EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }));
}

TEST(ServerListen, SecureListenerNeedsATlsContext)
{
    LoopRig rig;
    TestHandler handler;
    Httpd::Server server(rig.loop(), nullptr, &handler, 0);
    EXPECT_FALSE(server.listen(Dns::IpAddress("127.0.0.1"), 0, true));
    EXPECT_EQ(server.port(true), 0);
    EXPECT_EQ(server.port(false), 0);
}

TEST(ServerRedirect, PlainRequestsOfATlsServerAreRedirected)
{
    LoopRig rig;
    TestHandler handler;
    OpenSSL::SslContext context(false);
    Httpd::Server server(rig.loop(), &context, &handler, 0);
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, true));
    uint16_t plain = server.port(false), secure = server.port(true);

    struct Case
    {
        std::string request;
        std::string status;
        std::string line;
    };
    const Case cases[] = {
        {"GET /a?b=c HTTP/1.1\r\nhost: h:8080\r\n\r\n", "HTTP/1.1 301 Moved Permanently\r\n",
         "\r\nlocation: https://h:" + std::to_string(secure) + "/a?b=c\r\n\r\n"},
        {"GET /a HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\n", "\r\ncontent-length: 0\r\n"},
        {"GET /a HTTP/1.1\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n", "\r\n"},
        // a bracketed IPv6 host stays whole; a value that is no host[:port] is refused
        {"GET /v6 HTTP/1.1\r\nhost: [::1]:8080\r\n\r\n", "HTTP/1.1 301 Moved Permanently\r\n",
         "\r\nlocation: https://[::1]:" + std::to_string(secure) + "/v6\r\n\r\n"},
        {"GET /v6 HTTP/1.1\r\nhost: [::1]\r\n\r\n", "HTTP/1.1 301 Moved Permanently\r\n",
         "\r\nlocation: https://[::1]:" + std::to_string(secure) + "/v6\r\n"},
        {"GET /a HTTP/1.1\r\nhost: evil.example/x?\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "\r\n"},
        {"GET /a HTTP/1.1\r\nhost: h:80x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "\r\n"},
        {"GET /a HTTP/1.1\r\nhost: [::1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "\r\n"},
        {"GET /a HTTP/1.1\r\nhost: [nope]:1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "\r\n"},
        {"GET /a HTTP/1.1\r\nhost: h:0\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "\r\n"},
        {"POST /a HTTP/1.1\r\nhost: h\r\ncontent-length: 1\r\n\r\nx", "HTTP/1.1 404 Not Found\r\n",
         "\r\nconnection: close\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        RawClient client(plain);
        client.send(c.request);
        ASSERT_TRUE(rig.runUntil([&] { return !client.pump(); }));
        EXPECT_EQ(client.received.find(c.status), 0u) << client.received;
        EXPECT_TRUE(client.has(c.line)) << client.received;
    }
    EXPECT_TRUE(handler.targets.empty());
    EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }));
}

TEST_F(ServerTest, ConnectionsClosedFromInsideTheirCallbacksEndCleanly)
{
    struct Case
    {
        const char *name;
        std::string request;
        std::function<void()> arm;
        const char *answer;
    };
    std::vector<std::string> events;
    const Case cases[] = {
        {"close in onConnected", get11, [&] { handler.connecting = [](Premature *c) { c->close(); }; }, ""},
        {"close in onFetch", get11,
         [&] {
             handler.fetch = [](Connection *c, const Header &) -> Collector * {
                 c->close();
                 return nullptr;
             };
         },
         ""},
        {"answer and close in onFetch", get11,
         [&] {
             handler.fetch = [](Connection *c, const Header &h) -> Collector * {
                 c->close(Features(h), 500, "gone");
                 return nullptr;
             };
         },
         "HTTP/1.1 500 Internal Server Error\r\n"},
        {"collector closes on its first bytes", "POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 10\r\n\r\nhello",
         [&] {
             handler.header = [&](Connection *, const Header &) -> Collector * {
                 auto *collector = new RecordingCollector(&events);
                 collector->data = [](Connection *c) { c->close(1, 0, 507, ""); };
                 return collector;
             };
         },
         "HTTP/1.0 507 Insufficient Storage\r\n"},
        {"no collector for a body", "POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\n\r\nhello",
         [&] { handler.header = [](Connection *, const Header &) -> Collector * { return nullptr; }; },
         "HTTP/1.1 404 Not Found\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        handler.connecting = nullptr;
        handler.fetch = handler.header = nullptr;
        c.arm();
        RawClient client(port);
        client.send(c.request);
        ASSERT_TRUE(awaitEnd(client));
        EXPECT_EQ(client.received.find(c.answer), 0u) << client.received;
        EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"data hello", "aborted"}));
}

// A client that ends its stream after its request (a half-close, as socat or
// nc -N do) still reads: the answer it asked for comes whole, whenever the
// handler gives it, and so do the answers to the requests it sent ahead;
// then the connection ends.
TEST_F(ServerTest, HalfClosedClientGetsItsAnswers)
{
    const std::string big(1 << 20, 'b'), chunk(100 * 1024, 'c');
    std::vector<std::pair<Connection *, Features>> held;
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        const std::string target(header.resource().str());
        if (target == "/later") held.emplace_back(connection, Features(header));
        else if (target == "/big") connection->response(Features(header), 200, "text/plain", big.data(), big.size());
        else connection->response(Features(header), 200, "text/plain", "hello", 5);
        return nullptr;
    };
    const auto later = [&] {
        for (auto &[connection, features] : held) connection->response(features, 200, "text/plain", "late", 4);
    };
    const auto chunked = [&] {
        for (auto &[connection, features] : held) {
            connection->result(features, 200);
            connection->headers(features);
            connection->header("transfer-encoding: chunked", 26);
            connection->buffer("\r\n", 2);
            for (int i = 0; i < 3; ++i) connection->chunk(chunk.data(), chunk.size());
            connection->chunk(nullptr, 0);
            connection->finalize(features);
        }
    };
    struct Case
    {
        const char *name;
        std::string request;
        std::function<void()> answer;
        std::vector<std::string> bodies;
        size_t answers;
    };
    const Case cases[] = {
        {"answered at once, larger than the socket takes", "GET /big HTTP/1.1\r\nhost: x\r\n\r\n", nullptr, {big}, 1},
        {"answered later", "GET /later HTTP/1.1\r\nhost: x\r\n\r\n", later, {"late"}, 1},
        {"answered later, HTTP/1.0", "GET /later HTTP/1.0\r\n\r\n", later, {"late"}, 1},
        {"answered later in chunks", "GET /later HTTP/1.1\r\nhost: x\r\n\r\n", chunked, {chunk, chunk, chunk}, 1},
        {"pipelined behind an answer given later",
         "GET /later HTTP/1.1\r\nhost: x\r\n\r\nGET /big HTTP/1.1\r\nhost: x\r\n\r\n" + std::string(get11),
         later,
         {"late", big, "hello"},
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        held.clear();
        RawClient client(port);
        client.send(c.request);
        ASSERT_EQ(::shutdown(client.fd, SHUT_WR), 0);
        if (c.answer) {
            ASSERT_TRUE(rig.runUntil([&] { return !held.empty(); }));
            // the end of stream is read meanwhile
            rig.runFor(4 * idle);
            c.answer();
        }
        ASSERT_TRUE(awaitEnd(client, 30.));
        size_t at = 0;
        for (const std::string &body : c.bodies) {
            at = client.received.find(body, at);
            ASSERT_NE(at, std::string::npos) << client.received.size() << " bytes: " << client.received.substr(0, 300);
            at += body.size();
        }
        EXPECT_EQ(client.responses(), c.answers);
        EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }));
    }
}

// A client that ends its stream after its request and then reads nothing
// holds no place for ever: once it took nothing of its answer for the stall
// limit, the server lets it go, whether the answer came at once or later.
TEST_F(ServerTest, HalfClosedClientThatNeverReadsIsLetGo)
{
    server->stallTimeout(1.);
    const std::string big(8 << 20, 'b');
    std::vector<std::pair<Connection *, Features>> held;
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        if (header.resource().str() == "/later") held.emplace_back(connection, Features(header));
        else connection->response(Features(header), 200, "text/plain", big.data(), big.size());
        return nullptr;
    };
    for (const char *target : {"/at-once", "/later"}) {
        SCOPED_TRACE(target);
        held.clear();
        // a small receive buffer, set before the connect: the kernels hold little of the answer
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int window = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        const std::string request = std::string("GET ") + target + " HTTP/1.1\r\nhost: x\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
        if (std::string(target) == "/later") {
            ASSERT_TRUE(rig.runUntil([&] { return !held.empty(); }));
            rig.runFor(4 * idle);
            held.front().first->response(held.front().second, 200, "text/plain", big.data(), big.size());
        }
        EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 30.));
        ::close(fd);
    }
}

TEST_F(ServerTest, ClientGoneWhileTheHandlerWorks)
{
    Connection *held = nullptr;
    std::unique_ptr<Features> features;
    std::vector<std::string> events;
    bool pending = false;
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        held = connection;
        features = std::make_unique<Features>(header);
        return pending ? new RecordingCollector(&events) : nullptr;
    };
    // without a pending collector the connection waits for the handler's answer
    {
        RawClient client(port);
        client.send(get11);
        ASSERT_TRUE(rig.runUntil([&] { return held != nullptr; }));
        // gone, not half-closed: the end of its stream alone would leave the answer owed
        client.reset();
    }
    ASSERT_TRUE(rig.runUntil([&] { return server->connections() == 0; }));
    EXPECT_EQ(held->state(), Premature::stateBusyLost);
    held->response(*features, 200, "text/plain", "late", 4);

    // a pending collector hears it and the connection ends at once
    held = nullptr;
    pending = true;
    {
        RawClient client(port);
        client.send(get11);
        ASSERT_TRUE(rig.runUntil([&] { return held != nullptr; }));
        client.reset();
    }
    ASSERT_TRUE(rig.runUntil([&] { return server->connections() == 0; }));
    EXPECT_EQ(events, (std::vector<std::string>{"completed"}));
}

TEST_F(ServerTest, WorkerThreadWritesTheResponse)
{
    std::atomic<bool> second{true};
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        Features features(header);
        EXPECT_TRUE(connection->thread(
            [connection, features] { connection->response(features, 200, "text/plain", "worker", 6); }));
        // one worker per connection at a time
        second = connection->thread([] {});
        return nullptr;
    };
    RawClient client(port);
    client.send(get11);
    ASSERT_TRUE(await(client, "worker"));
    EXPECT_FALSE(second);
    EXPECT_TRUE(client.has("connection: keep-alive"));

    // the loop watches the connection again for the next request
    handler.fetch = nullptr;
    client.send(get11);
    ASSERT_TRUE(await(client, "hello"));
}

// What a request leaves for after its answer holds when a worker wrote
// that answer: HEAD gets the head alone, and the body of a GET that comes
// after the answer is dropped, so that the next request on the connection
// is the first one served after it.
TEST_F(ServerTest, WorkerAnswerKeepsTheRequestsBoundsAfterIt)
{
    workerAnswers();
    const std::string hidden = "GET /hidden HTTP/1.1\r\nhost: x\r\n\r\n";
    char size[16];
    snprintf(size, sizeof(size), "%zx\r\n", hidden.size());
    struct Case
    {
        const char *name;
        std::string head;
        // what ends the worker's answer
        const char *answered;
        // sent once it came
        std::string rest;
    };
    const Case cases[] = {
        {"HEAD", "HEAD /worker HTTP/1.1\r\nhost: x\r\n\r\n", "\r\n\r\n", ""},
        {"a length", "GET /worker HTTP/1.1\r\nhost: x\r\ncontent-length: " + std::to_string(hidden.size()) + "\r\n\r\n",
         "worker", hidden},
        {"chunked", "GET /worker HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n", "worker",
         std::string(size) + hidden + "\r\n0\r\n\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        handler.targets.clear();
        RawClient client(port);
        client.send(c.head);
        ASSERT_TRUE(await(client, c.answered));
        client.send(c.rest + "GET /after HTTP/1.1\r\nhost: x\r\n\r\n");
        ASSERT_TRUE(await(client, "hello"));
        EXPECT_EQ(handler.targets, (std::vector<std::string>{"/worker", "/after"}));
        EXPECT_EQ(client.responses(), 2u) << client.received;
        // HEAD's answer ends with its head, the next one follows it at once
        if (c.rest.empty()) {
            EXPECT_FALSE(client.has("worker")) << client.received;
        }
        EXPECT_TRUE(client.pump());
    }
}

// A worker that goes on after its answer still owns the connection: the
// loop ends nothing meanwhile, not even the wait for the body of a GET that
// nobody reads, however long the worker takes over it; the client's body
// and next request, sent at once, are read once the worker returned.
TEST_F(ServerTest, WorkerThatGoesOnAfterItsAnswerKeepsTheConnection)
{
    // several idle limits: the loop's checks come meanwhile
    workerAnswers([] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
    RawClient client(port);
    client.send("GET /worker HTTP/1.1\r\nhost: x\r\ncontent-length: 4\r\n\r\n");
    ASSERT_TRUE(await(client, "worker"));
    client.send("bodyGET /after HTTP/1.1\r\nhost: x\r\n\r\n");
    ASSERT_TRUE(await(client, "hello", 30.)) << client.received;
    EXPECT_EQ(handler.targets, (std::vector<std::string>{"/worker", "/after"}));
    EXPECT_EQ(client.responses(), 2u) << client.received;
}

// Workers beyond the server's bound are not started: the request is
// answered 503 at once, in the request's version, and a worker may start
// again once one ended.
TEST_F(ServerTest, WorkerThreadsAreBoundedAndTheRestAnswered503)
{
    server->workerLimit(2);
    // shared with the workers: a test that fails early must not leave them a dangling flag
    auto release = std::make_shared<std::atomic<bool>>(false);
    // however the test ends, the workers finish before the server goes
    struct Guard
    {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Guard() { *flag = true; }
    } guard{release};
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        Features features(header);
        EXPECT_TRUE(connection->thread([connection, features, release] {
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            connection->response(features, 200, "text/plain", "worker", 6);
        }));
        return nullptr;
    };
    RawClient first(port), second(port), third(port), older(port);
    first.send(get11);
    second.send(get11);
    ASSERT_TRUE(rig.runUntil([&] { return server->workers() == 2; }));
    third.send(get11);
    // the 503 and the close, awaited with room for a busy machine
    ASSERT_TRUE(awaitEnd(third, 30.));
    EXPECT_EQ(third.received.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << third.received;
    older.send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(awaitEnd(older, 30.));
    EXPECT_EQ(older.received.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << older.received;
    EXPECT_EQ(server->workers(), 2u);

    *release = true;
    ASSERT_TRUE(await(first, "worker"));
    ASSERT_TRUE(await(second, "worker"));
    ASSERT_TRUE(rig.runUntil([&] { return server->workers() == 0; }));
    RawClient fourth(port);
    fourth.send(get11);
    ASSERT_TRUE(await(fourth, "worker"));
}

// A worker's client is judged as the loop judges every answer, by what its
// kernel acknowledged: one that takes a kibibyte on every turn of the loop
// keeps its answer, though no piece is ever taken whole within the stall
// limit; one that takes nothing is given up after it, the worker's writes
// fail, and the answer ends with a reset, never a clean end that would pass
// it for whole, however the worker ends it.
TEST_F(ServerTest, WorkerIsJudgedByWhatItsClientTakes)
{
    constexpr size_t body = 64 << 20, piece = 65536, enough = 256 << 10;
    server->stallTimeout(0.3);
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        // small kernel buffers: the client's pace reaches the worker soon
        const int small = 4096;
        setsockopt(connection->socket()->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        Features features(header);
        EXPECT_TRUE(connection->thread([connection, features] {
            connection->result(features, 200);
            connection->headers(features);
            connection->header("content-length: 67108864", 24);
            connection->header("", 0);
            connection->flush();
            const std::string data(piece, 'x');
            for (size_t sent = 0, taken = 0; sent < body; sent += taken) {
                taken = connection->transmit(data.data(), data.size());
                if (taken == 0) {
                    connection->close();
                    return;
                }
            }
            connection->finalize(features);
        }));
        return nullptr;
    };
    // what the client takes on each turn of the loop, which ticks every 10 ms at most
    const std::pair<const char *, size_t> rows[] = {{"takes a kibibyte a turn", 1024}, {"takes nothing", 0}};
    for (const auto &[name, each] : rows) {
        SCOPED_TRACE(name);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ASSERT_GT(::send(fd, get11, sizeof(get11) - 1, MSG_NOSIGNAL), 0);
        size_t received = 0;
        bool ended = false, reset = false;
        auto take = [&](size_t most) {
            char chunk[16384];
            const ssize_t size = ::recv(fd, chunk, std::min(sizeof(chunk), most), MSG_DONTWAIT);
            if (size > 0) received += static_cast<size_t>(size);
            else if (size == 0 || (errno != EAGAIN && errno != EINTR)) ended = true;
            if (size < 0 && errno == ECONNRESET) reset = true;
        };
        if (each > 0) {
            rig.runUntil([&] { return take(each), ended || received >= enough; }, 60.);
            EXPECT_FALSE(ended);
            EXPECT_GE(received, enough);
        } else {
            // given up by the server itself, well within the ceiling
            ASSERT_TRUE(rig.runUntil([&] { return server->workers() == 1; }));
            EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 30.));
            EXPECT_TRUE(rig.runUntil([&] { return take(1 << 20), ended; }, 20.));
            EXPECT_TRUE(reset);
            EXPECT_LT(received, enough);
        }
        ::close(fd);
        EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0 && server->workers() == 0; }, 30.));
    }
}

// No thread can be made (the process is at its limit): the request is
// answered 503 and finished like any other, and its connection frees its
// place for the next client.
TEST(ServerWorker, WorkerThatCannotStartIsAnswered503AndFreesItsPlace)
{
    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipes[0]);
        // as nobody with a process limit of none, no further thread can be made
        const rlimit none{0, 0};
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0 || ::setrlimit(RLIMIT_NPROC, &none) != 0)
            ::_exit(2);
        LoopRig rig;
        TestHandler handler;
        handler.fetch = [](Connection *connection, const Header &header) -> Collector * {
            Features features(header);
            if (header.resource().str() != "/worker") connection->response(features, 200, "text/plain", "loop", 4);
            else connection->thread([connection, features] { connection->response(features, 204); });
            return nullptr;
        };
        // one connection at a time: the second client is served only once the first freed its place
        Httpd::Server server(rig.loop(), nullptr, &handler, 1);
        if (!server.listen(Dns::IpAddress("127.0.0.1"), 0, false)) ::_exit(3);
        const uint16_t port = server.port(false);
        if (::write(pipes[1], &port, sizeof(port)) != sizeof(port)) ::_exit(4);
        rig.runFor(60.);
        // no sanitizer report at exit: it would need a thread of its own
        ::_exit(0);
    }
    ::close(pipes[1]);
    uint16_t port = 0;
    pollfd readable{pipes[0], POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 30000), 1);
    ASSERT_EQ(::read(pipes[0], &port, sizeof(port)), static_cast<ssize_t>(sizeof(port)));
    ::close(pipes[0]);
    // reads until the server ends the stream or the text is there (the child's loop runs on its own)
    auto receive = [](RawClient &client, const std::string &text) {
        for (int turn = 0; turn < 2000 && client.pump() && !client.has(text); ++turn)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return client.has(text);
    };
    RawClient first(port);
    first.send("GET /worker HTTP/1.1\r\nhost: x\r\n\r\n");
    EXPECT_TRUE(receive(first, "service unavailable")) << first.received;
    EXPECT_TRUE(first.has("HTTP/1.1 503 ")) << first.received;
    first.hangup();
    RawClient second(port);
    second.send("GET /loop HTTP/1.1\r\nhost: x\r\n\r\n");
    EXPECT_TRUE(receive(second, "loop")) << second.received;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the server's process ended by itself: " << WEXITSTATUS(status);
}

TEST_F(ServerTest, WorkerThreadOnlyWhileTheHandlerWorks)
{
    Connection *held = nullptr;
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        held = connection;
        connection->response(Features(header), 204);
        return nullptr;
    };
    RawClient client(port);
    client.send(get11);
    ASSERT_TRUE(await(client, "204"));
    EXPECT_EQ(held->state(), Premature::stateHead);
    EXPECT_FALSE(held->thread([] { FAIL() << "must not run"; }));
}

TEST_F(ServerTest, ResponseWritingOperations)
{
    const std::string big(3000, 'b');
    server->fixedHeaders().add("server", "zorvane");
    handler.fetch = [&](Connection *c, const Header &h) -> Collector * {
        Features features(h);
        c->result(features, 200);
        c->cookie("a b", 3, "c&d", 3, "Path=/", 6);
        c->header("transfer-encoding: chunked", 26);
        c->buffer("\r\n", 2);
        c->chunk("abc", 3);
        c->chunk(big.data(), big.size());
        c->chunk(nullptr, 0);
        c->finalize(features);
        return nullptr;
    };
    RawClient client(port);
    client.send(get11);
    ASSERT_TRUE(await(client, "0\r\n\r\n"));
    EXPECT_EQ(client.received, "HTTP/1.1 200 OK\r\nserver: zorvane\r\nset-cookie: a+b=c%26d; Path=/\r\n"
                               "transfer-encoding: chunked\r\n\r\n3\r\nabc\r\nbb8\r\n" +
                                   big + "\r\n0\r\n\r\n");
    EXPECT_FALSE(client.ended);
}

TEST_F(ServerTest, LargeBufferedDataIsWrittenInOrder)
{
    const std::string first(1500, '1'), second(1000, '2'), third(3000, '3');
    handler.fetch = [&](Connection *c, const Header &h) -> Collector * {
        c->result(1, 0, 200);
        c->buffer("\r\n", 2);
        c->buffer(first.data(), first.size());
        c->buffer(second.data(), second.size());
        c->buffer(third.data(), third.size());
        c->flush();
        c->close();
        (void)h;
        return nullptr;
    };
    RawClient client(port);
    client.send(get11);
    ASSERT_TRUE(awaitEnd(client));
    EXPECT_EQ(client.received, "HTTP/1.0 200 OK\r\n\r\n" + first + second + third);
}

TEST_F(ServerTest, TrustedProxyNamesTheClient)
{
    server->trust(Dns::IpRange("127.0.0.0/8", 11));
    Network::ProxyHeader proxy(DNS::Ip("10.1.2.3"), 4444, DNS::Ip("10.0.0.1"), 80);
    const std::string header(proxy.data(), proxy.size());
    std::string local = header;
    local[12] = 0x20;

    struct Case
    {
        const char *name;
        std::vector<std::string> pieces;
        const char *peer;
    };
    const Case cases[] = {
        {"whole", {header + get11}, "10.1.2.3"},
        {"in pieces", {header.substr(0, 10), header.substr(10, 10), header.substr(20) + get11}, "10.1.2.3"},
        {"command LOCAL", {local + get11}, "127.0.0.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        handler.peers.clear();
        handler.targets.clear();
        RawClient client(port);
        for (const auto &piece : c.pieces) {
            client.send(piece);
            // another client is served meanwhile: the loop is not blocked
            RawClient other(port);
            other.send(header + "GET /other HTTP/1.1\r\nhost: x\r\n\r\n");
            ASSERT_TRUE(await(other, "hello"));
        }
        ASSERT_TRUE(await(client, "hello"));
        auto found = std::find(handler.targets.begin(), handler.targets.end(), "/");
        ASSERT_NE(found, handler.targets.end());
        EXPECT_EQ(handler.peers[static_cast<size_t>(found - handler.targets.begin())], c.peer);
    }
}

TEST_F(ServerTest, UntrustedClientIsNeverReadForAProxyHeader)
{
    server->trust(Dns::IpRange("10.0.0.0/8", 10));
    Network::ProxyHeader proxy(DNS::Ip("10.1.2.3"), 4444, DNS::Ip("10.0.0.1"), 80);
    RawClient client(port);
    client.send(std::string(proxy.data(), proxy.size()) + get11);
    ASSERT_TRUE(awaitEnd(client));
    EXPECT_EQ(client.received.find("HTTP/1.0 400 Bad Request\r\n"), 0u);
    EXPECT_EQ(handler.errors, (std::vector<std::string>{"HTTP method not recognized"}));
}

TEST_F(ServerTest, TrustedProxyThatSendsNoHeaderIsDropped)
{
    server->trust(Dns::IpRange("127.0.0.1", 9));
    struct Case
    {
        std::string sent;
        const char *error;
    };
    const Case cases[] = {
        {"", "Connection timed out"},
        // a request instead of a header: what its bytes announce never comes
        {get11, "Connection timed out"},
        {std::string(16, '\0'), "HAProxy header is not correct"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        handler.errors.clear();
        RawClient client(port);
        client.send(c.sent);
        ASSERT_TRUE(awaitEnd(client, 3.));
        EXPECT_TRUE(client.received.empty());
        EXPECT_EQ(handler.errors, (std::vector<std::string>{c.error}));
        EXPECT_TRUE(handler.targets.empty());
    }
}

TEST(ServerTls, RequestOverTlsAndSilentHandshakeIsDroppedWithoutAnswer)
{
    Support::TestCa ca;
    Support::TestCa::Issued issued = ca.issue("server", {"localhost", "DNS:localhost,IP:127.0.0.1", "", "", ""});
    OpenSSL::SslContext context(issued.certificate.c_str(), issued.key.c_str());
    // never destroyed: it must not outlive the OpenSSL bindings at exit
    static auto *client = new OpenSSL::SslContext(true);
    ASSERT_EQ(client->set_CAfile(ca.caFile().c_str()), 1);

    LoopRig rig;
    TestHandler handler;
    bool secure = false;
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        secure = connection->secure();
        connection->response(Features(header), 200, "text/plain", "hello", 5);
        return nullptr;
    };
    Httpd::Server server(rig.loop(), &context, &handler, 0);
    server.idleTimeout(0.4);
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, true));
    uint16_t port = server.port(true);

    Recorder recorder;
    recorder.connected = [&](Network::TcpSocket *s) { EXPECT_TRUE(s->startTls(*client, 5., "localhost")); };
    recorder.secured = [&](Network::TcpSocket *s) { s->write(get11, strlen(get11), true); };
    {
        Network::TcpSocket socket(rig.loop(), &recorder);
        ASSERT_TRUE(socket.connect(DNS::Ip("127.0.0.1"), port, 5.));
        ASSERT_TRUE(rig.runUntil([&] { return recorder.data.find("hello") != std::string::npos; }));
        EXPECT_EQ(recorder.data.find("HTTP/1.1 200 OK\r\n"), 0u);
        EXPECT_TRUE(secure);
    }

    // a client that never starts its handshake is dropped without a word
    RawClient silent(port);
    ASSERT_TRUE(rig.runUntil([&] { return !silent.pump(); }, 3.));
    EXPECT_TRUE(silent.received.empty());
    EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }));
}

/** a TLS client over a raw connection, stepped by hand between passes of the server's loop */
struct SteppedTlsClient
{
    RawClient raw;
    OpenSSL::Connection tls;
    bool secured = false, failed = false;
    std::string received;

    SteppedTlsClient(uint16_t port, const OpenSSL::SslContext &context) : raw(port), tls(context, raw.fd, "localhost")
    {
        ::fcntl(raw.fd, F_SETFL, ::fcntl(raw.fd, F_GETFL) | O_NONBLOCK);
    }

    /** a step of the handshake (the first sends the hello), or once secured, reads what came; false once failed */
    bool step()
    {
        char block[4096];
        while (!failed) {
            OpenSSL::ERR_clear_error();
            int result =
                secured ? OpenSSL::SSL_read(tls.ssl(), block, sizeof block) : OpenSSL::SSL_do_handshake(tls.ssl());
            if (!secured && result == 1) secured = true;
            else if (secured && result > 0) received.append(block, static_cast<size_t>(result));
            else if (wants(result)) break;
            else failed = true;
        }
        return !failed;
    }

    void send(const std::string &data)
    {
        if (OpenSSL::SSL_write(tls.ssl(), data.data(), static_cast<int>(data.size())) <= 0) failed = true;
    }

    bool has(const std::string &text) const { return received.find(text) != std::string::npos; }

    bool wants(int result) const
    {
        int error = OpenSSL::SSL_get_error(tls.ssl(), result);
        // SSL_ERROR_WANT_READ, SSL_ERROR_WANT_WRITE
        return error == 2 || error == 3;
    }
};

// A slow handler holds the loop past the idle limit while another client's
// request (a plain one) and another's TLS hello (a secure one) already wait:
// both are read and answered, not ended for the time the loop kept them
// waiting; and a finished handshake counts as activity
TEST(ServerIdle, ClientsWhoseBytesWaitedBehindAHeldLoopAreAnswered)
{
    constexpr double idle = 2.;
    Support::TestCa ca;
    Support::TestCa::Issued issued = ca.issue("server", {"localhost", "DNS:localhost,IP:127.0.0.1", "", "", ""});
    OpenSSL::SslContext context(issued.certificate.c_str(), issued.key.c_str());
    // never destroyed: it must not outlive the OpenSSL bindings at exit
    static auto *trusting = new OpenSSL::SslContext(true);
    ASSERT_EQ(trusting->set_CAfile(ca.caFile().c_str()), 1);

    LoopRig rig;
    TestHandler handler;
    // a TLS server redirects its plain clients: the plain ones have a server of their own
    Httpd::Server server(rig.loop(), &context, &handler, 0), plainServer(rig.loop(), nullptr, &handler, 0);
    for (Httpd::Server *each : {&server, &plainServer}) each->idleTimeout(idle);
    ASSERT_TRUE(plainServer.listen(Dns::IpAddress("127.0.0.1"), 0, false));
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, true));

    // both accepted before the slow request: their idle time runs from then
    RawClient plain(plainServer.port(false));
    SteppedTlsClient secure(server.port(true), *trusting);
    ASSERT_TRUE(rig.runUntil([&] { return handler.connected == 2; }));
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        if (header.resource().str() == "/slow") {
            plain.send(get11);
            secure.step();
            std::this_thread::sleep_for(std::chrono::duration<double>(2 * idle));
        }
        connection->response(Features(header), 200, "text/plain", "hello", 5);
        return nullptr;
    };
    RawClient slow(plainServer.port(false));
    slow.send("GET /slow HTTP/1.1\r\nhost: x\r\n\r\n");
    bool sent = false;
    EXPECT_TRUE(rig.runUntil(
        [&] {
            plain.pump();
            slow.pump();
            secure.step();
            if (secure.secured && !sent) secure.send(get11), sent = true;
            return (plain.has("hello") || plain.ended) && (secure.has("hello") || secure.failed) && slow.has("hello");
        },
        30.));
    EXPECT_EQ(plain.received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << plain.received;
    EXPECT_TRUE(secure.secured);
    EXPECT_EQ(secure.received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << secure.received;

    // a handshake late in the idle limit gives the request the whole limit from its end
    SteppedTlsClient late(server.port(true), *trusting);
    ASSERT_TRUE(rig.runUntil([&] { return handler.connected == 4; }));
    rig.runUntil([] { return false; }, idle * 0.6);
    EXPECT_TRUE(rig.runUntil([&] { return !late.step() || late.secured; }));
    ASSERT_TRUE(late.secured);
    rig.runUntil([&] { return !late.step(); }, idle * 0.6);
    late.send(get11);
    EXPECT_TRUE(rig.runUntil([&] { return !late.step() || late.has("hello"); }));
    EXPECT_EQ(late.received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << late.received;
    late.raw.hangup();
    plain.hangup();
    slow.hangup();
    secure.raw.hangup();
    EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0 && plainServer.connections() == 0; }));
}
}

namespace {

/** the lowest descriptor number the process has not open: a limit of it leaves no descriptor to open */
int lowestFreeDescriptor()
{
    std::vector<bool> used;
    DIR *dir = opendir("/proc/self/fd");
    // the directory's own descriptor is open only while it is read
    int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
        size_t number = size_t(atoi(entry->d_name));
        if (number >= used.size()) used.resize(number + 1);
        used[number] = true;
    }
    closedir(dir);
    int lowest = 0;
    while (size_t(lowest) < used.size() && used[size_t(lowest)]) ++lowest;
    return lowest;
}

}

TEST(ServerAccept, FailedAcceptRestsTheListenersInsteadOfSpinning)
{
    LoopRig rig;
    TestHandler handler;
    Httpd::Server server(rig.loop(), nullptr, &handler, 0);
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port(false));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto connect = [&address] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        return fd;
    };
    // a sanitizer build checks dynamic types the first time it meets them, which takes a
    // descriptor: an accept and a caught system error first, while there are descriptors
    int first = connect();
    ASSERT_TRUE(rig.runUntil([&] { return server.connections() == 1; }, 5.));
    Zorvane::Network::TcpSocket idle(rig.loop(), nullptr);
    try {
        // nothing to accept from: the connection fails as it is made, like one out of descriptors
        new Httpd::Connection(&server, rig.loop(), &idle, nullptr, &handler);
        ADD_FAILURE() << "accepted from an idle socket";
    } catch (const std::system_error &error) {
        EXPECT_NE(error.code().value(), 0) << error.what();
    }

    // the next client waits to be accepted, and the process has no descriptor left for it
    int second = connect();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = rlim_t(lowestFreeDescriptor());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // shorter than the listeners' rest, which then ends with descriptors to spare
    unsigned before = ev_iteration(rig.loop()->loop());
    rig.runFor(0.03);
    unsigned iterations = ev_iteration(rig.loop()->loop()) - before;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // the test's own tick wakes the loop every 10 ms; a listener that spins wakes it without pause
    EXPECT_LT(iterations, 50u);
    EXPECT_EQ(server.connections(), 1u);

    // with descriptors again the client is served after the rest
    ASSERT_TRUE(rig.runUntil([&] { return server.connections() == 2; }, 5.));
    ::close(first);
    ::close(second);
    EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }));
}
