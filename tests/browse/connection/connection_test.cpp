/*
 * Drives a single HTTP connection against raw socket peers on their own threads: response framing,
 * request writing, error texts, deadlines, reuse and bodies handed over for sending. Each test
 * makes a Rig, which holds the event loop and the connection's owner, and starts a peer that
 * scripts the server side. It connects a Client that records every report as an event, then runs
 * the loop with finish until the exchange ends. The client's onAvailable hook is where a request
 * is written; a later call, after a response, is where tests close or reuse the connection. Checks
 * compare the event sequence, body and status codes with the exact bytes the peer received.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "../http_rig.h"
#include "browse/connection/http_connection.h"
#include "browse/connection/peer_address.h"
#include "browse/connection/proxy.h"
#include "event/timer_watcher.h"
#include "network/proxy_header.h"
#include "support/fixtures/peak_heap.h"
#include "support/fixtures/refused_port.h"

using namespace HttpRig;
using Zorvane::Browse::PeerAddress;
using Zorvane::Browse::Proxy;

namespace {

/** reads until the client ends the connection, but not for ever: a test that failed may never end it */
void readUntilTheEnd(int fd)
{
    // A 120 s receive timeout, so readAll returns even if the client never closes.
    timeval limit{120, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    readAll(fd);
}

/** a step run from a timer callback once the loop runs: whatever it does holds the loop meanwhile */
struct Step : Zorvane::Event::TimerHandler
{
    std::function<void()> body;
    Zorvane::Event::TimerWatcher timer;

    // A 0 s timer fires on a later pass of the loop, so the body runs once the test runs the loop,
    // not at construction.
    Step(Zorvane::Event::Loop *loop, std::function<void()> run) : body(std::move(run)), timer(loop, this, 0.) {}
    void onExpired() override { body(); }
};

/** waits on the calling thread until the condition holds, within a ceiling far above what it needs */
void waitFor(const std::function<bool()> &condition)
{
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 10 ms for up to 60 s and returns either way, leaving the caller to check the
    // outcome.
    while (!condition() && std::chrono::steady_clock::now() < ceiling)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

/** a peer that reads one request head, sends the response and then closes or waits for the client's close */
struct Answer
{
    std::string request;
    RawPeer peer;

    Answer(const std::string &response, bool close)
        : peer([this, response, close](int fd) {
              // Filled from the peer thread; tests read it only after finish.
              request = readHead(fd);
              sendAll(fd, response);
              if (!close) readUntilTheEnd(fd);
          })
    {}
};

}

TEST(BrowseConnection, EachFramingDeliversExactlyTheBody)
{
    struct Case
    {
        const char *name;
        std::string response;
        bool peerCloses;
        std::string body;
        std::string events;
        bool reusable = true;
    };
    // The events of a response whose connection stays usable: a second available follows
    // completion, and the hook closes it.
    const std::string reused = "connected available header data completed available closed";
    // Worked cases: chunks of 5 and 6 bytes give hello and world, with the size line's extension
    // ignored. A chunked coding outranks Content-Length: 100 and gives abc. gzip alone runs raw
    // until close, and equal lengths, repeated or listed, count as one.
    const Case cases[] = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "hello", reused},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;name=value\r\n world\r\n"
         "0\r\nX-Trailer: t\r\n\r\n",
         false, "hello world", reused},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         false, "abc", reused},
        {"keep-alive without length runs until close", "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, "until the end",
         "connected available header data completed", false},
        {"two equal lengths are one", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", false,
         "abc", reused},
        {"a list of one length", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc", false, "abc", reused},
        {"a coding other than chunked runs until close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n5\r\nabc",
         true, "5\r\nabc", "connected available header data completed", false},
        {"HTTP/1.0 with a length is not reused", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, "abc",
         "connected available header data completed closed", false},
        {"Connection: close is not reused", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", false,
         "x", "connected available header data completed closed", false},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, "",
         "connected available header completed available closed"},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, "",
         "connected available header completed available closed"},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", false, "",
         "connected available header completed available closed"},
        {"100-continue before the response",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, "ok",
         "connected available header data completed available closed"},
        {"status line ending in a line feed", "HTTP/1.1 200 OK\nContent-Length: 2\r\n\r\nok", false, "ok", reused},
        {"bare line feeds throughout", "HTTP/1.1 200 OK\nContent-Length: 2\nX-Empty:\n\nok", false, "ok", reused},
        {"bare line feed as the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\nok", false, "ok", reused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Client client;
        Answer answer(c.response, c.peerCloses);
        // Starts opposite to the expected value, so a header hook that never ran fails the check.
        bool reusable = !c.reusable;
        // Read at the head, where the framing already decides whether the connection can be
        // reused.
        client.onHeaderHook = [&](Connection *connection, const Header &) { reusable = connection->reusable(); };
        rig.connect(answer.peer.port, client);
        ASSERT_TRUE(rig.finish()) << client.joined();
        EXPECT_EQ(reusable, c.reusable);
        EXPECT_EQ(client.body, c.body);
        EXPECT_EQ(client.joined(), c.events);
        // Every case sends the same request line, whatever the response.
        EXPECT_EQ(answer.request.substr(0, 16), "GET / HTTP/1.1\r\n");
    }
}

TEST(BrowseConnection, ChunkDataIsPassedOnAsItArrives)
{
    Rig rig;
    Client client;
    RawPeer peer([](int fd) {
        readHead(fd);
        // The first chunk is hex a, ten bytes; five arrive now and five after 150 ms, so the first
        // piece heard must be those five.
        sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n01234");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        sendAll(fd, "56789\r\n0\r\n\r\n");
        readAll(fd);
    });
    rig.connect(peer.port, client);
    ASSERT_TRUE(rig.finish());
    EXPECT_EQ(client.body, "0123456789");
    ASSERT_GE(client.pieces.size(), 2u);
    EXPECT_EQ(client.pieces[0], "01234");
}

TEST(BrowseConnection, HeadRequestCompletesAtTheHead)
{
    Rig rig;
    Client client;
    // Content-Length is 100 but no body follows: a HEAD response has none, so completion comes at
    // the head.
    Answer answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false);
    client.onAvailableHook = [&](Connection *connection) {
        if (client.available++ > 0) return connection->close();
        connection->request("HEAD", "/", 1);
        connection->emptyline();
    };
    rig.connect(answer.peer.port, client);
    ASSERT_TRUE(rig.finish());
    EXPECT_EQ(client.joined(), "connected available header completed available closed");
}

TEST(BrowseConnection, RequestHeadsAreWrittenAsAsked)
{
    struct Case
    {
        const char *name;
        std::function<void(Connection *)> write;
        const char *fixed;
        std::string head;
    };
    const std::string longPath = "/" + std::string(5000, 'p');
    // {port} stands for the peer's port. A missing leading slash is added, an empty path becomes
    // /, and bytes outside ASCII are percent-encoded in upper-case hex while %20 is kept. A
    // caller's Host line, in any case, replaces the default one, but Hostname does not.
    const Case cases[] = {
        {"path with query", [](Connection *c) { c->request("GET", "/a?b", 4); }, nullptr,
         "GET /a?b HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n"},
        {"path without slash", [](Connection *c) { c->request("POST", "x", 1); }, nullptr,
         "POST /x HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n"},
        {"empty path", [](Connection *c) { c->request("GET", "", 0); }, nullptr,
         "GET / HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n"},
        {"bytes outside ASCII in path and query",
         [](Connection *c) { c->request("GET", "/caf\xc3\xa9?q=\xff%20", 13); }, nullptr,
         "GET /caf%C3%A9?q=%FF%20 HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n"},
        {"long path", [&](Connection *c) { c->request("GET", longPath.data(), longPath.size()); }, nullptr,
         "GET " + longPath + " HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n"},
        {"own Host field",
         [](Connection *c) {
             c->request("GET", "/", 1);
             c->header("Host", 4, "x", 1);
         },
         nullptr, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"own host line in lower case",
         [](Connection *c) {
             c->request("GET", "/", 1);
             c->header("host: x", 7);
         },
         nullptr, "GET / HTTP/1.1\r\nhost: x\r\n\r\n"},
        {"Hostname is no Host line",
         [](Connection *c) {
             c->request("GET", "/", 1);
             c->header("Hostname", 8, "y", 1);
         },
         nullptr, "GET / HTTP/1.1\r\nHostname: y\r\nHost: localhost:{port}\r\n\r\n"},
        {"fixed lines follow the request line", [](Connection *c) { c->request("GET", "/", 1); },
         "User-agent: Zorvane Vestrel",
         "GET / HTTP/1.1\r\nUser-agent: Zorvane Vestrel\r\nHost: localhost:{port}\r\n\r\n"},
        {"fixed Host line", [](Connection *c) { c->request("GET", "/", 1); }, "Host: fixed",
         "GET / HTTP/1.1\r\nHost: fixed\r\n\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // A fixed line, added to the rig's headers, follows the request line ahead of the default
        // Host line; a fixed Host line replaces it.
        if (c.fixed) rig.headers.add(c.fixed, strlen(c.fixed));
        Client client;
        Answer answer("HTTP/1.1 204 No Content\r\n\r\n", false);
        client.onAvailableHook = [&](Connection *connection) {
            if (client.available++ > 0) return connection->close();
            c.write(connection);
            EXPECT_TRUE(connection->emptyline());
        };
        rig.connect(answer.peer.port, client);
        ASSERT_TRUE(rig.finish());
        std::string expected = c.head;
        size_t at = expected.find("{port}");
        // Puts the peer's port where {port} was; 6 is the placeholder's length.
        if (at != std::string::npos) expected.replace(at, 6, std::to_string(answer.peer.port));
        EXPECT_EQ(answer.request, expected);
    }
}

TEST(BrowseConnection, HostLineCarriesTheAsciiFormAndNoDefaultPort)
{
    Rig rig;
    // A name outside ASCII: the Host line must carry its ASCII form with the peer's port, which is
    // not the default.
    rig.host = Zorvane::Dns::Hostname("bücher.example", false);
    Client client;
    Answer answer("HTTP/1.1 204 No Content\r\n\r\n", false);
    rig.connect(answer.peer.port, client);
    ASSERT_TRUE(rig.finish());
    EXPECT_EQ(answer.request,
              "GET / HTTP/1.1\r\nHost: xn--bcher-kva.example:" + std::to_string(answer.peer.port) + "\r\n\r\n");
}

TEST(BrowseConnection, RefusedRequestsSendNothing)
{
    struct Case
    {
        const char *name;
        std::function<bool(Connection *)> write;
        const char *text;
    };
    // Each case is refused by the call that checks it, and every later call for that request fails
    // as well.
    const Case cases[] = {
        {"method with a space", [](Connection *c) { return c->request("GE T", "/", 1); }, "invalid request method"},
        {"empty method", [](Connection *c) { return c->request("", "/", 1); }, "invalid request method"},
        {"target with a space", [](Connection *c) { return c->request("GET", "/a b", 4); }, "invalid request target"},
        {"target with a line break", [](Connection *c) { return c->request("GET", "/\r\nX: y", 7); },
         "invalid request target"},
        {"target with DEL", [](Connection *c) { return c->request("GET", "/\x7f", 2); }, "invalid request target"},
        {"field name with a space",
         [](Connection *c) { return c->request("GET", "/", 1) && c->header("Bad Name", 8, "v", 1); },
         "invalid header name"},
        {"field name with a colon",
         [](Connection *c) { return c->request("GET", "/", 1) && c->header("a:b", 3, "v", 1); }, "invalid header name"},
        {"value with CR LF",
         [](Connection *c) { return c->request("GET", "/", 1) && c->header("X", 1, "a\r\nY: b", 7); },
         "invalid header value"},
        {"value with NUL", [](Connection *c) { return c->request("GET", "/", 1) && c->header("X", 1, "a\0b", 3); },
         "invalid header value"},
        {"value with a lone LF",
         [](Connection *c) { return c->request("GET", "/", 1) && c->header("X", 1, "a\nb", 3); },
         "invalid header value"},
        {"raw line without colon", [](Connection *c) { return c->request("GET", "/", 1) && c->header("X-Line", 6); },
         "header line without colon"},
        {"raw line with a bad value",
         [](Connection *c) { return c->request("GET", "/", 1) && c->header("X: a\rb", 6); }, "invalid header value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Client client;
        // Starts as not read, so a peer that never read differs from one that read nothing.
        std::string received = "not read";
        {
            RawPeer peer([&](int fd) { received = readAll(fd); });
            client.onAvailableHook = [&](Connection *connection) {
                EXPECT_FALSE(c.write(connection));
                // the rest of a refused request goes nowhere
                EXPECT_FALSE(connection->header("X", 1, "y", 1));
                EXPECT_FALSE(connection->emptyline());
                EXPECT_FALSE(connection->write("body", 4));
                EXPECT_FALSE(connection->usable());
            };
            rig.connect(peer.port, client);
            ASSERT_TRUE(rig.finish());
            // Three events only: the refused request reports one error and nothing more.
            EXPECT_EQ(client.joined(), "connected available error");
            EXPECT_EQ(client.text, c.text);
        }
        // The peer read nothing: a refused request leaves no partial head on the wire.
        EXPECT_EQ(received, "");
    }
}

TEST(BrowseConnection, MalformedResponsesFailWithAnEscapedExcerpt)
{
    struct Case
    {
        const char *name;
        std::string response;
        std::string text;
    };
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each text names the fault and then an excerpt of the offending bytes, with CR, LF, ESC and
    // other control bytes written as escapes. Sizes matter too: 70,000 bytes in one field pass the
    // 64 KiB head bound, and 5,000 digits with no line end make the size line too long.
    const Case cases[] = {
        {"no space after the code", "HTTP/1.1 200\r\n\r\n", "header parse failure: whitespace missing (HTTP/1.1 200)"},
        {"other protocol", "HTTPS/1.1 200 OK\r\n\r\n",
         "header parse failure: Unrecognized HTTP header (HTTPS/1.1 200 OK)"},
        {"control bytes are escaped", "HTTP/1.1 200\x1b[2J\r\n\r\n",
         "header parse failure: whitespace missing (HTTP/1.1 200\\x1b[2J)"},
        {"field without colon", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n",
         "header parse failure: colon is missing (HTTP/1.1 200 OK\\r\\nBroken)"},
        {"wrong chunk delimiter", chunked + "5\r\nhelloXX0\r\n\r\n", "unexpected chunk delimiter: XX0\\r\\n\\r\\n"},
        {"chunk size that is no number", chunked + "zz\r\n", "invalid chunk size: zz"},
        {"empty chunk size", chunked + "\r\n", "invalid chunk size: "},
        {"chunk size of 17 digits", chunked + "00000000000000001\r\n", "invalid chunk size: 00000000000000001"},
        {"head over 64 KiB", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
         "response head too large"},
        {"endless chunk-size line", chunked + std::string(5000, '1'), "chunk size line too long"},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok",
         "header parse failure: conflicting Content-Length values"},
        {"a list of different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\nok",
         "header parse failure: conflicting Content-Length values"},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nok",
         "header parse failure: invalid Content-Length"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Client client;
        // the peer keeps the connection open, and the deadline lies far beyond the wait: only a failure
        // at once, never the deadline or the end of the connection, ends the exchange in time
        Answer answer(c.response, false);
        rig.connect(answer.peer.port, client, 300.);
        ASSERT_TRUE(rig.finish(60.)) << "waited for the failure: " << client.joined();
        ASSERT_FALSE(client.events.empty());
        // Whatever came before, the last event must be the error.
        EXPECT_EQ(client.events.back(), "error");
        EXPECT_EQ(client.text, c.text);
    }
}

namespace {

/** interim heads of the kinds a server may send before its final head, the first count of them */
std::string interimHeads(unsigned count)
{
    // Cycles through 100, 103 and 102, so a count of 4 gives Continue, Early Hints, Processing,
    // Continue.
    const std::string kinds[] = {
        "HTTP/1.1 100 Continue\r\n\r\n",
        "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\nLink: </a.js>; rel=preload\r\n\r\n",
        "HTTP/1.1 102 Processing\r\n\r\n",
    };
    std::string heads;
    for (unsigned i = 0; i < count; ++i) heads += kinds[i % std::size(kinds)];
    return heads;
}

/** writes the text again and again until the client goes */
void sendForEver(int fd, const std::string &text)
{
    // Stops only when send fails, once the client side has closed; MSG_NOSIGNAL keeps that from
    // raising SIGPIPE.
    while (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) > 0) {}
}

}

// Interim heads are skipped unheard: the handler hears the final head alone, or one error for a
// peer that sends more interim heads, or more bytes of them, than one response may have.
TEST(BrowseConnection, InterimHeadsAreSkippedUpToABound)
{
    constexpr unsigned most = Connection::maximumInterims;
    const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string answered = "connected available header data completed available closed";
    // three interim heads that each fit the bound of one head, but not together
    const std::string large = "HTTP/1.1 103 Early Hints\r\nLink: " + std::string(30000, 'a') + "\r\n\r\n";
    struct Case
    {
        std::string name;
        std::string response;
        std::string events;
        std::string text;
    };
    std::vector<Case> cases;
    // Every count from zero up to the bound must be skipped, with only the final 200 heard.
    for (unsigned count = 0; count <= most; ++count)
        cases.push_back({std::to_string(count) + " interim heads", interimHeads(count) + final, answered, ""});
    cases.push_back({"one interim head too many", interimHeads(most + 1) + final, "connected available error",
                     "header parse failure: too many interim responses (HTTP/1.1 102 Processing)"});
    cases.push_back({"interim heads larger together than one head", large + large + large + final,
                     "connected available error", "response head too large"});
    // the peer asked for no upgrade: whatever follows the head is not read as HTTP
    cases.push_back({"101 unasked ends the response and the connection",
                     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"
                     "\x81\x05hello" +
                         final,
                     "connected available header completed closed", ""});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Client client;
        Answer answer(c.response, false);
        rig.connect(answer.peer.port, client, 300.);
        ASSERT_TRUE(rig.finish(60.)) << client.joined();
        EXPECT_EQ(client.joined(), c.events);
        EXPECT_EQ(client.text, c.text);
        // Answered cases heard a single code, 200, never an interim one.
        if (c.events == answered) {
            EXPECT_EQ(client.codes, std::vector<unsigned>{200});
            EXPECT_EQ(client.body, "ok");
        }
    }
}

// A peer that sends interim heads without end, or trickles one, is given up: after the bound
// at once, or at the deadline, and the handler hears none of them.
TEST(BrowseConnection, EndlessInterimHeadsEndTheExchange)
{
    // the peers are made first and so go last: the client's request, aborted as it goes, ends their sending
    {
        RawPeer peer([](int fd) {
            readHead(fd);
            // Repeats three interim heads until the client closes, so the count passes the bound
            // however the bytes are split across reads.
            sendForEver(fd, interimHeads(3));
        });
        Rig rig;
        Client client;
        client.operation = rig.connect(peer.port, client, 300.);
        ASSERT_TRUE(rig.finish(60.)) << client.joined();
        EXPECT_EQ(client.joined(), "connected available error");
        // rfind at 0 checks only the start of the text, as the excerpt depends on which interim
        // head crossed the bound.
        EXPECT_EQ(client.text.rfind("header parse failure: too many interim responses (HTTP/1.1 ", 0), 0u)
            << client.text;
    }
    {
        RawPeer peer([](int fd) {
            readHead(fd);
            // a second interim head that never ends, a byte at a time
            sendAll(fd, interimHeads(1) + "HTTP/1.1 103 Early Hints\r\nLink: ");
            while (::send(fd, "a", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        Rig rig;
        Client client;
        // Half a second: the trickled head never completes, so only the deadline ends it, with
        // expiry rather than an error.
        client.operation = rig.connect(peer.port, client, 0.5);
        ASSERT_TRUE(rig.finish(60.)) << client.joined();
        EXPECT_EQ(client.joined(), "connected available expired");
    }
}

TEST(BrowseConnection, BytesLeftAfterAResponseEndTheConnection)
{
    struct Case
    {
        const char *name;
        std::string response;
        std::string body;
        std::string events = "connected available header data completed closed";
    };
    const std::string second = "HTTP/1.1 299 injected\r\nContent-Length: 8\r\n\r\ninjected";
    // a body that ends where one read of the socket ends, so that what follows may still be in the kernel
    const size_t whole = 16384 - std::string("HTTP/1.1 200 OK\r\nContent-Length: 16384\r\n\r\n").size();
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(whole) + "\r\n\r\n";
    const std::string filled(whole, 'b');
    // Any byte after a complete response closes the connection instead of offering it again, so no
    // available follows completed.
    const Case cases[] = {
        {"a whole second answer", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" + second, "hello"},
        {"one byte too many", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello!", "hello"},
        {"after a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nX",
         "hello"},
        {"after an empty body", "HTTP/1.1 204 No Content\r\n\r\n" + second, "",
         "connected available header completed closed"},
        {"after a body of a whole read", start + filled + second, filled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Client client;
        Answer answer(c.response, false);
        rig.connect(answer.peer.port, client);
        ASSERT_TRUE(rig.finish()) << "waited for the end of the connection: " << client.joined();
        // the answer is the request's own, and the connection is not offered for another
        EXPECT_EQ(client.joined(), c.events);
        // One status code: the injected 299 was never parsed as a response.
        EXPECT_EQ(client.codes.size(), 1u);
        // Compared with == so that a mismatch of some 16 KB prints only its size.
        EXPECT_TRUE(client.body == c.body) << client.body.size() << " bytes of body";
    }
}

TEST(BrowseConnection, BytesThatNoRequestAskedForEndAnIdleConnection)
{
    Rig rig;
    Client client;
    std::atomic<bool> idle{false};
    RawPeer peer([&idle](int fd) {
        readHead(fd);
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        // once the client holds the connection without a request on it
        for (int waited = 0; !idle && waited < 60000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sendAll(fd, "x");
        readUntilTheEnd(fd);
    });
    client.onAvailableHook = [&](Connection *connection) {
        // The second offer comes after the response, with no request on the connection; setting
        // idle lets the peer send its stray byte.
        if (client.available++ > 0) {
            idle = true;
            return;
        }
        connection->request("GET", "/", 1);
        connection->emptyline();
    };
    rig.connect(peer.port, client, 300.);
    ASSERT_TRUE(rig.finish(60.)) << "waited for the end of the connection: " << client.joined();
    // The stray byte ends the idle connection with an error that quotes it.
    EXPECT_EQ(client.joined(), "connected available header data completed available error");
    EXPECT_EQ(client.text, "unexpected data from server: x");
}

TEST(BrowseConnection, ExcerptOfALongDelimiterErrorIsCut)
{
    Rig rig;
    Client client;
    Answer answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxYY" + std::string(1000, 'z'), false);
    rig.connect(answer.peer.port, client);
    ASSERT_TRUE(rig.finish());
    // The excerpt keeps 256 bytes where the delimiter should be, YY and 254 z, then marks the cut
    // with three dots.
    EXPECT_EQ(client.text, "unexpected chunk delimiter: YY" + std::string(254, 'z') + "...");
}

TEST(BrowseConnection, PeerEndingEarlyIsALoss)
{
    struct Case
    {
        const char *name;
        std::string response;
        std::string events;
    };
    // A header event appears only once the head is complete; a body or chunk cut short reports its
    // data and then the loss.
    const Case cases[] = {
        {"before the head", "", "connected available lost"},
        {"inside the head", "HTTP/1.1 200 OK\r\nContent-", "connected available lost"},
        {"inside a body of known length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         "connected available header data lost"},
        {"inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
         "connected available header data lost"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Client client;
        Answer answer(c.response, true);
        rig.connect(answer.peer.port, client);
        ASSERT_TRUE(rig.finish());
        EXPECT_EQ(client.joined(), c.events);
    }
}

TEST(BrowseConnection, DeadlineCoversTheWholeExchange)
{
    // a server that never answers
    {
        Rig rig;
        Client client;
        RawPeer peer([](int fd) { readAll(fd); });
        // 0.3 s covers connecting, sending and waiting; a peer that reads but never answers ends
        // in expiry.
        rig.connect(peer.port, client, 0.3);
        ASSERT_TRUE(rig.finish());
        EXPECT_EQ(client.joined(), "connected available expired");
    }
    // a body that trickles in without pause, but for longer than the limit
    {
        Rig rig;
        Client client;
        RawPeer peer([](int fd) {
            readHead(fd);
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
            // 200 bytes at 20 ms apart take about 4 s, ten times the 0.4 s deadline, so the body
            // never finishes first.
            for (int i = 0; i < 200; ++i) {
                if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        auto start = std::chrono::steady_clock::now();
        rig.connect(peer.port, client, 0.4);
        ASSERT_TRUE(rig.finish());
        EXPECT_EQ(client.events.back(), "expired");
        EXPECT_FALSE(client.body.empty());
        // Under 2 s: the deadline counts from the start and is not pushed back by each arriving
        // byte.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

TEST(BrowseConnection, LoopHeldPastTheDeadlineDoesNotExpireAResponseThatCameInTime)
{
    // far above what connecting and sending a request take on a loaded machine
    constexpr double limit = 5.;
    Rig rig;
    Client client;
    std::atomic<bool> answered{false};
    RawPeer peer([&answered](int fd) {
        readHead(fd);
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        answered = true;
        readUntilTheEnd(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    rig.connect(peer.port, client, limit);
    // Runs until the client has been offered the connection, so the request is on its way.
    ASSERT_TRUE(rig.loop.runUntil([&] { return client.available > 0; }, 60.)) << client.joined();
    // the answer comes while a step holds the loop, which it does until the deadline has passed too
    Step hold(rig.loop.loop(), [&] {
        waitFor([&] {
            return answered && std::chrono::steady_clock::now() - start > std::chrono::duration<double>(limit + 1.);
        });
    });
    ASSERT_TRUE(rig.finish(60.));
    EXPECT_TRUE(answered);
    // The response that arrived in time is delivered in full instead of expiring.
    EXPECT_EQ(client.joined(), "connected available header data completed available closed");
    EXPECT_EQ(client.body, "ok");
}

TEST(BrowseConnection, RequestStartedAfterAStepThatHeldTheLoopHasItsWholeTimeLimit)
{
    // far above what the exchange takes on a loaded machine
    constexpr double limit = 5.;
    Rig rig;
    Client client;
    RawPeer peer([](int fd) {
        readHead(fd);
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        readUntilTheEnd(fd);
    });
    // the loop's time is that of the pass the step began in, which lies further back than the limit
    Step late(rig.loop.loop(), [&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(limit + 1.));
        // Connects 6 s into the step's pass; the deadline must run from now, or it would already
        // have passed.
        rig.connect(peer.port, client, limit);
    });
    // Waits for either outcome, so a request that expired at once also ends the wait.
    ASSERT_TRUE(rig.loop.runUntil([&] { return client.available > 0 || client.finished; }, 60.));
    ASSERT_TRUE(rig.finish(60.));
    EXPECT_EQ(client.joined(), "connected available header data completed available closed");
    EXPECT_EQ(client.body, "ok");
}

TEST(BrowseConnection, RefusedConnectFails)
{
    Rig rig;
    Client client;
    // A port where connecting is refused: no connected event comes before the failure.
    rig.connect(Support::refusedPort(), client);
    ASSERT_TRUE(rig.finish());
    EXPECT_EQ(client.joined(), "failed");
    EXPECT_EQ(client.text, "Connect failure");
}

TEST(BrowseConnection, LocalAddressOfAnotherFamilyIsNoObstacle)
{
    // "0.0.0.0" as local address, an IPv6 target: connecting from any IPv6 address
    Rig rig;
    Client client;
    // An IPv6 loopback listener on a port the kernel picks; getsockname reads it back in network
    // order.
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::listen(fd, 1);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    std::thread peer([fd] {
        int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        readHead(accepted);
        sendAll(accepted, "HTTP/1.1 204 No Content\r\n\r\n");
        readAll(accepted);
        ::close(accepted);
    });
    new HttpConnection(&rig.owner, rig.loop.loop(), rig.host, rig.headers, rig.local, DNS::Ip("::1"),
                       ntohs(address.sin6_port), 5., nullptr, &client);
    EXPECT_TRUE(rig.finish());
    peer.join();
    ::close(fd);
    EXPECT_EQ(client.joined(), "connected available header completed available closed");
}

TEST(BrowseConnection, KeptAliveConnectionServesTheNextRequest)
{
    Rig rig;
    Client client;
    std::string first, second;
    RawPeer peer([&](int fd) {
        first = readHead(fd);
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na");
        second = readHead(fd);
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb");
        readAll(fd);
    });
    client.onAvailableHook = [&](Connection *connection) {
        // Post-increment: the first offer sends /one, the second /two, and the third, with
        // available at 2, closes.
        if (client.available++ > 1) return connection->close();
        const char *path = client.available == 1 ? "/one" : "/two";
        connection->request("GET", path, 4);
        connection->emptyline();
    };
    rig.connect(peer.port, client);
    ASSERT_TRUE(rig.finish());
    EXPECT_EQ(client.body, "ab");
    EXPECT_EQ(first.substr(0, 9), "GET /one ");
    EXPECT_EQ(second.substr(0, 9), "GET /two ");
    // A single removal at the owner: both requests used the same connection.
    EXPECT_EQ(rig.owner.removed.size(), 1u);
}

TEST(BrowseConnection, ConnectsToTheAddressGivenAndBodyFollowsTheHead)
{
    Rig rig;
    Client client;
    std::string received;
    RawPeer peer([&](int fd) {
        received = readHead(fd);
        char body[5];
        ::recv(fd, body, sizeof body, MSG_WAITALL);
        received.append(body, sizeof body);
        sendAll(fd, "HTTP/1.1 204 No Content\r\n\r\n");
        readAll(fd);
    });
    client.onAvailableHook = [&](Connection *connection) {
        if (client.available++ > 0) return connection->close();
        // The socket's peer must match the address the connection was given.
        PeerAddress address(connection);
        EXPECT_EQ(address.ip(), rig.loopback);
        EXPECT_EQ(address.port(), peer.port);
        EXPECT_EQ(connection->remote(), rig.loopback);
        EXPECT_FALSE(connection->https());
        EXPECT_FALSE(connection->secure(false));
        // A write before the request line, or before the head is ended, is refused.
        EXPECT_FALSE(connection->write("early", 5));
        connection->request("POST", "/", 1);
        connection->header("Content-Length", 14, "5", 1);
        EXPECT_FALSE(connection->write("early", 5));
        connection->emptyline();
        // Body bytes are taken only after the empty line.
        EXPECT_TRUE(connection->write("hello", 5));
    };
    rig.connect(peer.port, client);
    ASSERT_TRUE(rig.finish());
    EXPECT_EQ(received,
              "POST / HTTP/1.1\r\nContent-Length: 5\r\nHost: localhost:" + std::to_string(peer.port) + "\r\n\r\nhello");
}

TEST(BrowseConnection, BodyGivenWithTheEmptyLineFollowsTheHeadExactlyEvenToASlowReader)
{
    constexpr size_t gathered = Connection::gatherLimit;
    // none, small, at the bound of the head's own write, past it, and far
    // more than loopback's socket buffers hold
    const size_t sizes[] = {0, 5, gathered, gathered + 1, 8 * 1024 * 1024};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string body(size, '\0');
        // Byte values from at * 31 + size, so each size's body differs and a misplaced byte shows.
        for (size_t at = 0; at < size; ++at) body[at] = static_cast<char>(at * 31 + size);
        Rig rig;
        Client client;
        std::string received;
        RawPeer peer([&](int fd) {
            // a reader that comes late and takes little at a time
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            received = readHead(fd);
            char piece[1500];
            size_t left = size;
            while (left > 0) {
                // Takes at most 1500 bytes at a time and never past the body, so the response goes
                // out only after all size bytes arrived.
                ssize_t got = ::recv(fd, piece, std::min(left, sizeof piece), 0);
                if (got <= 0) break;
                received.append(piece, size_t(got));
                left -= size_t(got);
            }
            sendAll(fd, "HTTP/1.1 204 No Content\r\n\r\n");
            readAll(fd);
        });
        const std::string length = std::to_string(size);
        client.onAvailableHook = [&](Connection *connection) {
            if (client.available++ > 0) return connection->close();
            connection->request("POST", "/hook", 5);
            connection->header("Content-Length", 14, length.data(), length.size());
            EXPECT_TRUE(connection->emptyline(body.data(), body.size()));
            // once sent, the head and body are not sent again
            EXPECT_FALSE(connection->emptyline(body.data(), body.size()));
        };
        // 20 s lets 8 MiB pass through a reader that starts 100 ms late and reads in small pieces.
        rig.connect(peer.port, client, 20.);
        ASSERT_TRUE(rig.finish(20.));
        EXPECT_EQ(client.codes, std::vector<unsigned>{204});
        std::string expected = "POST /hook HTTP/1.1\r\nContent-Length: " + length +
                               "\r\nHost: localhost:" + std::to_string(peer.port) + "\r\n\r\n" + body;
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected) << "the bytes differ";
    }
}

TEST(BrowseConnection, SharedBodyIsWrittenFromWhereItLiesAsTheReaderDrainsIt)
{
    // far more than loopback's socket buffers hold: a copy of what the kernel
    // did not take at once would show as tens of megabytes
    constexpr size_t size = 48 * 1024 * 1024;
    // Each byte depends on its offset, so the reader checks the body without a copy of it.
    auto byte = [](size_t at) { return static_cast<char>(at * 31 + at / 4093); };
    auto shared = std::make_shared<std::string>(size, '\0');
    for (size_t at = 0; at < size; ++at) (*shared)[at] = byte(at);
    // A weak reference shows whether the connection releases the body once written.
    std::weak_ptr<const std::string> watched = shared;
    const std::string length = std::to_string(size);

    Rig rig;
    Client client;
    std::string head;
    size_t matched = 0;
    std::atomic<bool> started{false};
    RawPeer peer([&](int fd) {
        // nothing is read before the client handed the whole body over
        while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        head = readHead(fd);
        // checked as it comes, so that the reader holds no copy of its own
        char piece[65536];
        bool same = true;
        while (same && matched < size) {
            ssize_t got = ::recv(fd, piece, std::min(size - matched, sizeof piece), 0);
            if (got <= 0) break;
            for (ssize_t index = 0; same && index < got; ++index) same = piece[index] == byte(matched + size_t(index));
            if (same) matched += size_t(got);
        }
        sendAll(fd, "HTTP/1.1 204 No Content\r\n\r\n");
        readAll(fd);
    });
    size_t pendingAfterHandOver = 0;
    // Heap growth is measured from here, before the body is handed over.
    Support::PeakHeap heap;
    client.onAvailableHook = [&](Connection *connection) {
        if (client.available++ > 0) return connection->close();
        connection->request("POST", "/hook", 5);
        connection->header("Content-Length", 14, length.data(), length.size());
        const char *data = shared->data();
        // The shared pointer is moved in, leaving the test only the raw data pointer and the weak
        // reference.
        EXPECT_TRUE(connection->emptyline(data, size, std::move(shared)));
        // Read right after the hand-over, while the peer is still held back from reading.
        pendingAfterHandOver = connection->pending();
        // a shared body is the only body of its request
        EXPECT_FALSE(connection->write("x", 1));
        // The peer starts reading only after pending was taken, so nothing was drained before it.
        started.store(true);
    };
    rig.connect(peer.port, client, 120.);
    ASSERT_TRUE(rig.finish(120.));
    const size_t growth = heap.growth();
    EXPECT_EQ(client.codes, std::vector<unsigned>{204});
    EXPECT_EQ(head, "POST /hook HTTP/1.1\r\nContent-Length: " + length +
                        "\r\nHost: localhost:" + std::to_string(peer.port) + "\r\n\r\n");
    EXPECT_EQ(matched, size);
    // at most one piece went to the socket before the reader began
    EXPECT_GE(pendingAfterHandOver, size - Connection::pieceSize);
    // the socket's queue holds a piece at a time, never the rest of the body
    EXPECT_LT(growth, 8 * Connection::pieceSize);
    // let go once written
    EXPECT_TRUE(watched.expired());
}

TEST(BrowseConnection, DestroyedFromItsOwnReports)
{
    struct Case
    {
        const char *name;
        std::function<void(Client &, std::function<void(Connection *)>)> hook;
        std::string events;
    };
    // Each case aborts the connection from inside one report: events stop with aborted at that
    // report, and nothing later is heard.
    const Case cases[] = {
        {"onConnected", [](Client &c, auto end) { c.onConnectedHook = end; }, "connected aborted"},
        {"onAvailable", [](Client &c, auto end) { c.onAvailableHook = end; }, "connected available aborted"},
        {"onHeader", [](Client &c, auto end) { c.onHeaderHook = [end](Connection *x, const Header &) { end(x); }; },
         "connected available header aborted"},
        {"onReceived",
         [](Client &c, auto end) { c.onReceivedHook = [end](Connection *x, const char *, size_t) { end(x); }; },
         "connected available header data aborted"},
        {"onCompleted", [](Client &c, auto end) { c.onCompletedHook = end; },
         "connected available header data completed aborted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Client client;
        Answer answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false);
        bool requested = false;
        // abort belongs to HttpConnection, hence the cast.
        auto end = [](Connection *connection) { static_cast<HttpConnection *>(connection)->abort(); };
        c.hook(client, end);
        // Cases that do not hook onAvailable get one that sends a GET and closes on the next
        // offer.
        if (!client.onAvailableHook)
            client.onAvailableHook = [&](Connection *connection) {
                if (requested) return connection->close();
                requested = true;
                connection->request("GET", "/", 1);
                connection->emptyline();
            };
        rig.connect(answer.peer.port, client);
        ASSERT_TRUE(rig.finish());
        // More loop time, so any report after the abort would show.
        rig.loop.runFor(0.05);
        EXPECT_EQ(client.joined(), c.events);
        // The owner heard exactly one removal, however deep in a report the abort came.
        EXPECT_EQ(rig.owner.removed.size(), 1u);
    }
}

TEST(BrowseConnection, ClosedFromOnReceivedHearsOnlyOnClosed)
{
    Rig rig;
    Client client;
    RawPeer peer([](int fd) {
        readHead(fd);
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sendAll(fd, "56789");
        readAll(fd);
    });
    // Closing in the first data report: the rest of the body never reaches the client, and closed
    // is the only report after it.
    client.onReceivedHook = [](Connection *connection, const char *, size_t) { connection->close(); };
    rig.connect(peer.port, client);
    ASSERT_TRUE(rig.finish());
    EXPECT_EQ(client.joined(), "connected available header data closed");
    EXPECT_EQ(client.body, "01234");
}

TEST(BrowseConnection, ReplaceAndUsableFollowTheState)
{
    Rig rig;
    Client client, other;
    Answer answer("HTTP/1.1 200 OK\r\n\r\nrest", true);
    // With no length, the response runs until close, so at the head the connection is neither
    // usable nor replaceable.
    client.onHeaderHook = [&](Connection *connection, const Header &) {
        // a body until the end: the connection cannot be used again
        EXPECT_FALSE(connection->usable());
        EXPECT_FALSE(connection->replace(&other));
    };
    client.onAvailableHook = [&](Connection *connection) {
        EXPECT_TRUE(connection->usable());
        // While usable, the handler may be replaced, here by the same client.
        EXPECT_TRUE(connection->replace(&client));
        connection->request("GET", "/", 1);
        connection->emptyline();
    };
    rig.connect(answer.peer.port, client);
    ASSERT_TRUE(rig.finish());
    EXPECT_EQ(client.joined(), "connected available header data completed");
    // other was never installed, so it heard nothing.
    EXPECT_TRUE(other.events.empty());
}

TEST(BrowseConnection, ExpireMovesTheDeadline)
{
    Rig rig;
    Client client;
    RawPeer peer([](int fd) { readAll(fd); });
    // expire(0.2) replaces the 30 s deadline given at connect.
    client.onAvailableHook = [](Connection *connection) { connection->expire(0.2); };
    auto start = std::chrono::steady_clock::now();
    rig.connect(peer.port, client, 30.);
    ASSERT_TRUE(rig.finish(5.));
    EXPECT_EQ(client.joined(), "connected available expired");
    // Under 3 s shows the shorter deadline took effect.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(BrowseConnection, ProxyProtocolHeaderGoesAheadOfTheRequest)
{
    Rig rig;
    Client client;
    std::string received;
    RawPeer peer([&](int fd) {
        // The 28-byte PROXY header is read whole before the request head.
        received.resize(28);
        ::recv(fd, received.data(), received.size(), MSG_WAITALL);
        received += readHead(fd);
        sendAll(fd, "HTTP/1.1 204 No Content\r\n\r\n");
        readAll(fd);
    });
    client.onAvailableHook = [&](Connection *connection) {
        if (client.available++ > 0) return connection->close();
        // Sent before the request line, so it reaches the peer first.
        connection->send(Zorvane::Network::ProxyHeader(DNS::Ip("10.0.0.1"), 1234, DNS::Ip("10.0.0.2"), 80));
        connection->request("GET", "/", 1);
        connection->emptyline();
    };
    rig.connect(peer.port, client);
    ASSERT_TRUE(rig.finish());
    const unsigned char expected[28] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49,
                                        0x54, 0x0A, 0x21, 0x11, 0x00, 0x0C, 10,   0,    0,    1,
                                        10,   0,    0,    2,    0x04, 0xD2, 0x00, 0x50};
    ASSERT_GE(received.size(), 28u);
    EXPECT_EQ(received.substr(0, 28), std::string(reinterpret_cast<const char *>(expected), 28));
    EXPECT_EQ(received.substr(28, 16), "GET / HTTP/1.1\r\n");
}

TEST(BrowseConnection, ForgottenOwnerIsNotTold)
{
    Rig rig;
    Client client;
    RawPeer peer([](int fd) { readAll(fd); });
    bool ended = false;
    struct Ender : Client
    {
        bool *ended;
        // Records the expiry that the client must still hear.
        void onExpired(Connection *) override { *ended = true; }
    } ender;
    ender.ended = &ended;
    HttpConnection *connection = rig.connect(peer.port, ender, 0.1);
    // forget detaches the owner: the client still hears its expiry after 0.1 s, but the owner is
    // never told of a removal.
    connection->forget();
    EXPECT_EQ(connection->owner(), nullptr);
    ASSERT_TRUE(rig.loop.runUntil([&] { return ended; }));
    EXPECT_TRUE(rig.owner.removed.empty());
}
