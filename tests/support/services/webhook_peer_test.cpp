/*
 * Tests WebhookPeer end to end over real sockets: each test starts a peer on a loopback address,
 * connects with a WebhookClient or with curl, sends raw HTTP bytes and then checks both the answer
 * on the wire and what the peer recorded. sendAll, readHead and readAll work directly on the
 * client's descriptor, so a test can write several requests at once or wait for the peer to close.
 * The tests cover the default rule, programmed replies, keep-alive, hang-ups, malformed heads,
 * waiting, shutdown, connection counts, 100-continue, IPv6 and TLS.
 */
#include "support/services/webhook_peer.h"

#include <chrono>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/fixtures/command.h"
#include "support/fixtures/test_ca.h"
#include "support/rigs/socket_rig.h"
#include "support/rigs/webhook_client.h"

using namespace std::chrono_literals;
using Support::WebhookClient;
using Support::WebhookPeer;
using Support::WebhookReply;
using Support::WebhookRequest;

namespace {

// Builds one POST request whose Content-Length is counted from the body. The extra header lines go
// just before the blank line, so each must end in CRLF. For example, post("/a", "xy") gives a head
// with "Content-Length: 2" followed by the body "xy".
std::string post(const std::string &target, const std::string &body, const std::string &extra = "")
{
    return "POST " + target + " HTTP/1.1\r\nHost: hook.test\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

}

TEST(WebhookPeer, RecordsEveryPartOfARequestAndAnswers200ByDefault)
{
    WebhookPeer peer;
    EXPECT_EQ(peer.address(), "127.0.0.2");
    EXPECT_EQ(peer.url("/hook"), "http://127.0.0.2:" + std::to_string(peer.port()) + "/hook");
    WebhookClient client(peer);
    ASSERT_GE(client.fd, 0);
    auto before = std::chrono::system_clock::now();
    // The two X-Trace lines differ in spacing, one with a trailing space and one with no space
    // after the colon, so the recorded values show that white space is trimmed on both sides and
    // that repeated headers are kept in order.
    std::string answer = client.exchange(post("/hook?x=1", "a=1&b=2", "X-Trace: one \r\nX-Trace:two\r\n"));
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");

    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    const WebhookRequest &request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/hook?x=1");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.body, "a=1&b=2");
    EXPECT_EQ(request.header("content-type"), "text/plain");
    EXPECT_EQ(request.values("x-trace"), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(request.has("Signature"));
    // 25 is the length of "POST /hook?x=1 HTTP/1.1\r\n", so this checks that the head starts with
    // the request line exactly as it was sent.
    EXPECT_EQ(request.head.substr(0, 25), "POST /hook?x=1 HTTP/1.1\r\n");
    EXPECT_EQ(request.head.substr(request.head.size() - 4), "\r\n\r\n");
    // Only the "127." prefix is checked, so any loopback source address is accepted rather than
    // one exact address.
    EXPECT_EQ(request.peerAddress.rfind("127.", 0), 0u) << request.peerAddress;
    EXPECT_NE(request.peerPort, 0);
    EXPECT_EQ(request.connection, 1u);
    // The peer's arrival stamp must fall between the clock reading taken before sending and the
    // reading taken now.
    EXPECT_GE(request.arrival, before);
    EXPECT_LE(request.arrival, std::chrono::system_clock::now());
}

TEST(WebhookPeer, RuleChoosesStatusDelayHeadersAndBody)
{
    WebhookPeer peer;
    peer.answer([](const WebhookRequest &request) {
        WebhookReply reply;
        // Only the target changes the outcome: /slow waits 1000 ms and gets 503, and every other
        // target gets 404 at once. Both replies carry the same body and Retry-After header.
        reply.status = request.target == "/slow" ? 503 : 404;
        reply.delay = request.target == "/slow" ? 1000ms : 0ms;
        reply.body = "busy";
        reply.headers = {{"Retry-After", "5"}};
        return reply;
    });
    WebhookClient client(peer);
    auto start = std::chrono::steady_clock::now();
    std::string slow = client.exchange(post("/slow", ""));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(slow.substr(0, slow.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(slow.find("\r\nRetry-After: 5\r\n"), std::string::npos);
    EXPECT_EQ(slow.substr(slow.size() - 4), "busy");
    // The steady clock measures the whole exchange, so the wait includes transport time on top of
    // the delay; only a lower bound can be checked.
    EXPECT_GE(waited, 1000ms);

    start = std::chrono::steady_clock::now();
    std::string fast = client.exchange(post("/fast", ""));
    EXPECT_EQ(fast.substr(0, fast.find("\r\n")), "HTTP/1.1 404 Not Found");
    // far below the slow one's delay, however busy the machine
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);

    // The status-only overload replaces the rule between two requests on the same kept-alive
    // connection, so the new rule applies without reconnecting.
    peer.answer(202);
    std::string accepted = client.exchange(post("/", "x"));
    EXPECT_EQ(accepted.substr(0, accepted.find("\r\n")), "HTTP/1.1 202 Accepted");
}

TEST(WebhookPeer, KeepsTheConnectionAliveUntilTheClientAsksToClose)
{
    WebhookPeer peer;
    WebhookClient client(peer);
    // two requests written at once: both are read from the one stream
    sendAll(client.fd, post("/1", "one") + post("/2", "two"));
    // Each pipelined answer is read on its own. The first must not announce a close, because the
    // client never asked for one.
    std::string first = readHead(client.fd);
    EXPECT_EQ(first.find("Connection: close"), std::string::npos);
    std::string second = readHead(client.fd);
    EXPECT_EQ(second.substr(0, second.find("\r\n")), "HTTP/1.1 200 OK");
    // A request with "Connection: close" makes the peer repeat that header and then end the
    // connection, which readAll sees as an empty read.
    std::string third = client.exchange(post("/3", "three", "Connection: close\r\n"));
    EXPECT_NE(third.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(readAll(client.fd), "");

    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].target, "/" + std::to_string(i + 1));
        EXPECT_EQ(requests[i].connection, 1u);
    }
    EXPECT_EQ(requests[1].body, "two");
    // All three requests travelled on one stream, so only one connection was accepted and the peak
    // stays at 1.
    EXPECT_EQ(peer.connections(), 1u);
    EXPECT_EQ(peer.peak(), 1u);

    // an HTTP/1.0 request without keep-alive ends its connection
    WebhookClient old(peer);
    // An HTTP/1.0 request that does not ask for keep-alive ends its connection, so readAll returns
    // once the peer closes after answering.
    sendAll(old.fd, "POST /old HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_NE(readAll(old.fd).find("Connection: close"), std::string::npos);
    // The second client is a new connection, so it is given the number 2.
    EXPECT_EQ(peer.connections(), 2u);
    EXPECT_EQ(peer.requests().back().connection, 2u);
}

TEST(WebhookPeer, HangUpClosesWithoutAnAnswerAndTheRequestIsStillRecorded)
{
    WebhookPeer peer;
    peer.answer([](const WebhookRequest &) {
        WebhookReply reply;
        // Only hangUp is set, so the status and body are never sent. The empty readAll shows that
        // the peer closed without writing a byte.
        reply.hangUp = true;
        return reply;
    });
    WebhookClient client(peer);
    sendAll(client.fd, post("/", "lost"));
    EXPECT_EQ(readAll(client.fd), "");
    // The count is 1 because every request is recorded before the rule decides the answer.
    EXPECT_EQ(peer.count(), 1u);
}

TEST(WebhookPeer, MalformedRequestsGetAClearErrorAndAreNotRecorded)
{
    struct Case
    {
        const char *request;
        const char *status;
    };
    // Each case breaks one rule: an unparsable request line, a header line without a colon, a
    // negative length, two conflicting lengths, and chunked coding. Chunked coding is refused as
    // not implemented rather than as malformed.
    const Case cases[] = {
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
    };
    WebhookPeer peer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        // Each case uses a fresh client, because readAll only returns once the peer has closed the
        // connection after its error answer.
        WebhookClient client(peer);
        sendAll(client.fd, c.request);
        std::string answer = readAll(client.fd);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status);
    }
    // The head never reaches its blank line and grows far past what the peer will buffer, so the
    // peer answers 431 instead of waiting for more bytes.
    std::string huge = "POST / HTTP/1.1\r\nX: " + std::string(70000, 'a');
    WebhookClient client(peer);
    sendAll(client.fd, huge);
    std::string answer = readAll(client.fd);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 431 Request Header Fields Too Large");
    // The count stays 0 after all six refusals, because a request is recorded only once it has
    // parsed.
    EXPECT_EQ(peer.count(), 0u);
}

TEST(WebhookPeer, WaitForReportsATimeOutAndClearForgets)
{
    WebhookPeer peer;
    // With no client connected yet, waitFor must give up when the 50 ms limit runs out and return
    // false.
    EXPECT_FALSE(peer.waitFor(1, 50ms));
    WebhookClient client(peer);
    client.exchange(post("/", ""));
    // exchange has already returned the answer, and recording comes before answering, so the
    // request is present well within 50 ms.
    EXPECT_TRUE(peer.waitFor(1, 50ms));
    peer.clear();
    EXPECT_EQ(peer.count(), 0u);
}

TEST(WebhookPeer, DestructionEndsOpenConnectionsAndPendingDelays)
{
    auto start = std::chrono::steady_clock::now();
    {
        WebhookPeer peer;
        // Every request is delayed by 60 s, far beyond the 5 s bound below. The idle client leaves
        // a thread blocked on a read, and the waiting client leaves one inside the delay.
        peer.answer(200, 60s);
        WebhookClient idle(peer);
        WebhookClient waiting(peer);
        sendAll(waiting.fd, post("/", ""));
        // Waiting until the request is recorded makes sure the destructor interrupts a running
        // delay rather than a request that was never read.
        ASSERT_TRUE(peer.waitFor(1));
    }
    // Leaving the block runs the destructor. Finishing within 5 s shows that it ended the blocked
    // read and the 60 s delay instead of waiting for them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(WebhookPeer, CountsTheConnectionsOpenAtOnce)
{
    WebhookPeer peer;
    {
        WebhookClient first(peer), second(peer), third(peer);
        // One full exchange on each client makes sure all three connections have been accepted and
        // counted before open() is read.
        for (auto *client : {&first, &second, &third}) client->exchange(post("/", ""));
        EXPECT_EQ(peer.open(), 3u);
    }
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (peer.open() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(peer.open(), 0u);
    // peak keeps the highest count reached, 3, even after the open count has fallen back to 0.
    EXPECT_EQ(peer.peak(), 3u);
    EXPECT_EQ(peer.connections(), 3u);
}

TEST(WebhookPeer, ManyShortConnectionsOneAfterAnother)
{
    WebhookPeer peer;
    // Runs 200 accept-and-close cycles one after another, checking that numbering and recording
    // order hold up over many short connections.
    for (int i = 0; i < 200; ++i) {
        WebhookClient client(peer);
        // 15 is the length of "HTTP/1.1 200 OK".
        ASSERT_EQ(client.exchange(post("/" + std::to_string(i), "x", "Connection: close\r\n")).substr(0, 15),
                  "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(peer.count(), 200u);
    EXPECT_EQ(peer.connections(), 200u);
    EXPECT_EQ(peer.requests()[199].target, "/199");
}

TEST(WebhookPeer, AClientThatExpectsContinueGetsItBeforeItSendsTheBody)
{
    WebhookPeer peer;
    WebhookClient client(peer);
    // Only the head is sent, with "Expect: 100-continue". The peer must send the interim 100
    // Continue before any body bytes arrive.
    sendAll(client.fd, "POST /big HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(readHead(client.fd), "HTTP/1.1 100 Continue\r\n\r\n");
    // The body follows in a separate write, and the final answer comes back on the same
    // connection.
    std::string answer = client.exchange("body!");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
    ASSERT_EQ(peer.count(), 1u);
    EXPECT_EQ(peer.requests()[0].body, "body!");

    // a body that came along with the head needs no go-ahead
    sendAll(client.fd, "POST /at-once HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok");
    // The first line read is already the final 200, with no interim 100 before it.
    answer = readHead(client.fd);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
}

TEST(WebhookPeer, ListensOnIpv6Loopback)
{
    // For an IPv6 literal, url puts the address in brackets so that the port can follow it.
    WebhookPeer peer("::1");
    EXPECT_EQ(peer.url("/six"), "http://[::1]:" + std::to_string(peer.port()) + "/six");
    // The -g option stops curl from treating the brackets as a glob pattern. With -s and an empty
    // default body, -w leaves only the status code in the output.
    std::string output = Support::command("curl -s -g -d x -w '%{http_code}' '" + peer.url("/six") + "'");
    EXPECT_EQ(output, "200");
    ASSERT_EQ(peer.count(), 1u);
    EXPECT_EQ(peer.requests()[0].peerAddress, "::1");
}

TEST(WebhookPeer, AnAddressInUseIsRefusedClearly)
{
    WebhookPeer first;
    // Binding a port that the first peer already holds fails, as does an address that is not a
    // numeric one; both surface as std::runtime_error from the constructor.
    EXPECT_THROW(WebhookPeer("127.0.0.2", first.port()), std::runtime_error);
    EXPECT_THROW(WebhookPeer("not-an-address"), std::runtime_error);
}

TEST(WebhookPeer, ServesTlsWithACertificateOfTheTestCa)
{
    Support::TestCa ca;
    auto certificate = ca.issue("hook", {"hook.test", "DNS:hook.test,IP:127.0.0.2", "", "", ""});
    WebhookPeer peer("127.0.0.2", 0, certificate);
    peer.answer(201, 0ms, "made");
    std::string url = peer.url("/secure", "hook.test");
    EXPECT_EQ(url, "https://hook.test:" + std::to_string(peer.port()) + "/secure");
    std::string resolve = "hook.test:" + std::to_string(peer.port()) + ":127.0.0.2";
    std::string output = Support::command("curl -s --cacert " + ca.caFile() + " --resolve " + resolve +
                                          " -d 'a=b' -w ' %{http_code}' " + url);
    // -w appends a space and the status after the body, which gives "made 201".
    EXPECT_EQ(output, "made 201");
    ASSERT_EQ(peer.count(), 1u);
    EXPECT_EQ(peer.requests()[0].body, "a=b");
    EXPECT_EQ(peer.requests()[0].target, "/secure");

    // a client that does not trust the test CA gets no answer and sends no request
    Support::TestCa other("Other CA");
    output = Support::command("curl -s --cacert " + other.caFile() + " --resolve " + resolve +
                              " -d 'a=b' -w '%{http_code}' " + url);
    // curl reports 000 when no HTTP answer arrived; here the handshake fails because the
    // certificate comes from a CA the client does not trust.
    EXPECT_EQ(output, "000");
    // plain HTTP on the TLS port is not a request either
    WebhookClient plain(peer);
    sendAll(plain.fd, post("/", "x"));
    readAll(plain.fd);
    // Plain text sent to the TLS port fails the handshake, so the count stays at 1.
    EXPECT_EQ(peer.count(), 1u);
}
