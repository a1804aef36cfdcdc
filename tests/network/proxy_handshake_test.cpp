/*
 * Drives the SOCKS and HTTP CONNECT handshakes, and the socket form of the ProxyHeader reader,
 * over a real TcpSocket connected to a scripted peer. A handshake takes over the socket's handler
 * when constructed. It reports to an Outcome and then gives the socket back to the previous
 * handler, on success or failure. Bytes the proxy sent behind its reply then reach the previous
 * handler, unless TLS was started from the report. Peer scripts trickle answers one byte at a time
 * so each parse meets partial input, and each test ends by closing and waiting for the previous
 * handler to hear of it.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "network/http_proxy_handshake.h"
#include "network/proxy_header.h"
#include "network/socks_handshake.h"
#include "network/tcp_socket.h"
#include "openssl/ssl_context.h"
#include "support/fixtures/hex.h"
#include "support/fixtures/thrown.h"
#include "support/rigs/socket_rig.h"

using Support::bytes;
using Support::hex;
using Zorvane::Network::Buffer;
using Zorvane::Network::HttpProxyHandler;
using Zorvane::Network::HttpProxyHandshake;
using Zorvane::Network::HttpProxyReply;
using Zorvane::Network::ProxyHeader;
using Zorvane::Network::SocksHandler;
using Zorvane::Network::SocksHandshake;
using Zorvane::Network::SocksReply;
using Zorvane::Network::TcpSocket;

namespace {

const DNS::Ip loopback("127.0.0.1");

/** writes the bytes one at a time, with a pause between, so the reader sees every split */
void trickle(int fd, const std::string &data)
{
    // A failed write ends the trickle early, as happens once our side has closed.
    for (char c : data) {
        if (::write(fd, &c, 1) != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

/** what the handshakes tell their handler */
struct Outcome : SocksHandler, HttpProxyHandler
{
    std::string result;
    std::string message;
    std::string reply;
    // -2 marks that no report has arrived.
    int method = -2;
    // Runs last in each report, after the fields are copied, so a test may delete the handshake or
    // start TLS from inside it.
    std::function<void()> after;

    void onCompleted(SocksHandshake *handshake, const SocksReply &r) override
    {
        result = "completed";
        reply = hex(r.data(), r.size());
        method = handshake->method();
        if (after) after();
    }
    void onFailed(SocksHandshake *handshake) override
    {
        result = "failed";
        message = handshake->message() ? handshake->message() : "";
        method = handshake->method();
        // The reply is read only from a handshake that got a whole one; earlier failures leave it
        // empty.
        if (handshake->complete()) reply = hex(handshake->reply().data(), handshake->reply().size());
        if (after) after();
    }
    void onCompleted(HttpProxyHandshake *, const HttpProxyReply &r) override
    {
        result = "completed";
        reply = r.text();
        if (after) after();
    }
    void onFailed(HttpProxyHandshake *handshake) override
    {
        result = "failed";
        message = handshake->message() ? handshake->message() : "";
        reply = handshake->reply().text();
        if (after) after();
    }
};

/** a client socket connected to a scripted peer, with the peer's script running */
struct Rig
{
    LoopRig loop;
    RawPeer peer;
    Recorder previous;
    // Declared after loop and previous, which it uses, so those are built first.
    TcpSocket socket{loop.loop(), &previous};

    explicit Rig(std::function<void(int)> script) : peer(std::move(script))
    {
        // The constructor returns only once previous has seen the connection, so a handshake built
        // next starts on a connected socket.
        EXPECT_TRUE(socket.connect(loopback, peer.port, 5.));
        EXPECT_TRUE(loop.runUntil([&] { return previous.has("connected"); }));
    }
};

}

TEST(SocksHandshake, CompletesThroughAProxyAnsweringOneByteAtATime)
{
    struct Case
    {
        const char *target;
        const char *request;
        std::string reply;
    };
    const Case cases[] = {
        {"10.1.2.3", "05 01 00 01 0A 01 02 03 01 BB", bytes("05 00 00 01 7F 00 00 01 C3 50")},
        {"2001:db8::5", "05 01 00 04 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 05 01 BB",
         bytes("05 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 C3 50")},
        {"10.1.2.3", "05 01 00 01 0A 01 02 03 01 BB",
         bytes("05 00 00 03 14") + "abcdefghij.example.o" + bytes("C3 50")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        std::string greeting, request;
        Rig rig([&](int fd) {
            // The peer reads the 3-byte greeting and answers it, then reads a request of the
            // expected length and follows its reply with bytes that belong to the tunnel.
            greeting = readExactly(fd, 3);
            trickle(fd, bytes("05 00"));
            request = readExactly(fd, bytes(c.request).size());
            trickle(fd, c.reply + "after the reply");
            readAll(fd);
        });
        Outcome outcome;
        auto handshake = std::make_unique<SocksHandshake>(&rig.socket, DNS::Ip(c.target), 443, &outcome);
        // The constructor installs the handshake as the socket's handler at once.
        EXPECT_NE(rig.socket.handler(), &rig.previous);
        ASSERT_TRUE(rig.loop.runUntil([&] { return !outcome.result.empty(); }));
        EXPECT_EQ(outcome.result, "completed");
        EXPECT_EQ(outcome.reply, hex(c.reply));
        EXPECT_EQ(outcome.method, 0);
        EXPECT_EQ(hex(greeting), "05 01 00");
        EXPECT_EQ(hex(request), c.request);
        // After completion the previous handler is back in place.
        EXPECT_EQ(rig.socket.handler(), &rig.previous);
        // the bytes behind the reply go to the previous handler
        ASSERT_TRUE(rig.loop.runUntil([&] { return rig.previous.data == "after the reply"; }));
        // The handshake is gone before the socket closes, so only the previous handler hears of
        // the close.
        handshake.reset();
        rig.socket.close();
        ASSERT_TRUE(rig.loop.runUntil([&] { return rig.previous.has("closed") || rig.previous.has("lost"); }));
    }
}

TEST(SocksHandshake, FailuresTellWhy)
{
    struct Case
    {
        const char *name;
        std::string answer;
        std::string reply;
        const char *message;
        int method;
    };
    const Case cases[] = {
        {"no acceptable method", bytes("05 FF"), "", "", 255},
        {"version 4", bytes("04 00"), "", "unknown SOCKS protocol version", 0},
        {"connection refused", bytes("05 00"), bytes("05 05 00 01 00 00 00 00 00 00"), "", 0},
        {"reply of version 4", bytes("05 00"), bytes("04 00 00 01 00 00 00 00 00 00"), "", 0},
        {"unknown address type", bytes("05 00"), bytes("05 00 00 09 00 00 00 00 00 00"), "invalid SOCKS reply", 0},
        {"proxy hangs up", bytes("05 00"), bytes("05 00 00"), "proxy server unexpectedly closed connection", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig([&](int fd) {
            readExactly(fd, 3);
            trickle(fd, c.answer);
            // With no reply to send, the handshake must fail on the method answer alone.
            if (c.reply.empty()) {
                readAll(fd);
                return;
            }
            // A request for an IPv4 target is 10 bytes, as in the first case of the test above.
            readExactly(fd, 10);
            trickle(fd, c.reply);
            // For the hang-up case the script returns right after the short reply instead of
            // draining.
            if (std::string(c.name) != "proxy hangs up") readAll(fd);
        });
        Outcome outcome;
        // Made on the heap so that the report can delete it.
        auto *handshake = new SocksHandshake(&rig.socket, DNS::Ip("10.1.2.3"), 80, &outcome);
        // the handshake is deleted inside its own report
        outcome.after = [&] { delete handshake; };
        ASSERT_TRUE(rig.loop.runUntil([&] { return !outcome.result.empty(); }));
        EXPECT_EQ(outcome.result, "failed");
        // An empty expected message covers a message() that is null or empty; such failures are
        // told apart by the method instead.
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.method, c.method);
        EXPECT_EQ(rig.socket.handler(), &rig.previous);
        if (std::string(c.name) == "proxy hangs up") {
            // onFailed first, then the previous handler hears of the loss
            ASSERT_TRUE(rig.previous.has("lost"));
        } else rig.socket.close();
        ASSERT_TRUE(rig.loop.runUntil([&] { return rig.previous.has("closed") || rig.previous.has("lost"); }));
    }
}

TEST(SocksHandshake, ClosingOurSideDuringTheHandshake)
{
    Rig rig([](int fd) { readAll(fd); });
    Outcome outcome;
    SocksHandshake handshake(&rig.socket, DNS::Ip("10.1.2.3"), 80, &outcome);
    // Closing before the greeting is answered makes the handshake report failure, and previous
    // still hears closed.
    rig.socket.close();
    ASSERT_TRUE(rig.loop.runUntil([&] { return !outcome.result.empty(); }));
    EXPECT_EQ(outcome.message, "client closed connection during handshake");
    EXPECT_TRUE(rig.previous.has("closed"));
}

TEST(ProxyHandshakes, RefuseASocketThatIsNotConnected)
{
    LoopRig loop;
    Recorder previous;
    TcpSocket socket(loop.loop(), &previous);
    Outcome outcome;
    // thrownText runs the constructor and returns the text of what it throws.
    EXPECT_EQ(Support::thrownText([&] { SocksHandshake(&socket, DNS::Ip("10.0.0.1"), 1, &outcome); }),
              "socket should be connected");
    EXPECT_EQ(Support::thrownText([&] { HttpProxyHandshake(&socket, DNS::Ip("10.0.0.1"), 1, &outcome); }),
              "socket should be connected");
    // A refused handshake leaves the handler as it was.
    EXPECT_EQ(socket.handler(), &previous);
}

TEST(HttpProxyHandshake, CompletesAndHandsOverTheTunnelBytes)
{
    struct Case
    {
        const char *target;
        const char *request;
    };
    for (Case c : {Case{"10.1.2.3", "CONNECT 10.1.2.3:8443 HTTP/1.1\r\n\r\n"},
                   Case{"2001:db8::5", "CONNECT [2001:db8::5]:8443 HTTP/1.1\r\n\r\n"}}) {
        SCOPED_TRACE(c.target);
        std::string request;
        Rig rig([&](int fd) {
            request = readHead(fd);
            // The head and tunnel bytes are trickled together, so the end of the head is found one
            // byte at a time.
            trickle(fd, "HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\nfirst tunnel bytes");
            readAll(fd);
        });
        Outcome outcome;
        HttpProxyHandshake handshake(&rig.socket, DNS::Ip(c.target), 8443, &outcome);
        ASSERT_TRUE(rig.loop.runUntil([&] { return !outcome.result.empty(); }));
        EXPECT_EQ(outcome.result, "completed");
        // The reply holds only the head, through the blank line; the bytes after it are tunnel
        // data.
        EXPECT_EQ(outcome.reply, "HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\n");
        EXPECT_EQ(request, c.request);
        ASSERT_TRUE(rig.loop.runUntil([&] { return rig.previous.data == "first tunnel bytes"; }));
        rig.socket.close();
        ASSERT_TRUE(rig.loop.runUntil([&] { return rig.previous.has("closed") || rig.previous.has("lost"); }));
    }
}

TEST(HttpProxyHandshake, FailuresTellWhy)
{
    struct Case
    {
        const char *name;
        std::string answer;
        const char *message;
    };
    const Case cases[] = {
        {"407 over HTTP/1.0", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", ""},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", ""},
        {"endless head", "HTTP/1.1 200 OK\r\n" + std::string(9000, 'x'), "proxy reply head too large"},
        {"proxy hangs up", "HTTP/1.1 200 OK\r\n", "proxy server unexpectedly closed connection"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig([&](int fd) {
            readHead(fd);
            // The 9000-byte answer goes in one write, since trickling it at 1 ms a byte would take
            // about nine seconds.
            if (c.answer.size() > 100) ::write(fd, c.answer.data(), c.answer.size());
            else trickle(fd, c.answer);
            if (std::string(c.name) != "proxy hangs up") readAll(fd);
        });
        Outcome outcome;
        auto *handshake = new HttpProxyHandshake(&rig.socket, DNS::Ip("10.1.2.3"), 443, &outcome);
        outcome.after = [&] { delete handshake; };
        ASSERT_TRUE(rig.loop.runUntil([&] { return !outcome.result.empty(); }));
        EXPECT_EQ(outcome.result, "failed");
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(rig.socket.handler(), &rig.previous);
        if (std::string(c.name) != "proxy hangs up") rig.socket.close();
        ASSERT_TRUE(rig.loop.runUntil([&] { return rig.previous.has("closed") || rig.previous.has("lost"); }));
    }
}

TEST(ProxyHeader, ReaderOnASocketTimesOutWhenTheClientSendsNothing)
{
    LoopRig loop;
    RawPeer peer([](int fd) { readAll(fd); });
    Recorder recorder;
    TcpSocket socket(loop.loop(), &recorder);
    ASSERT_TRUE(socket.connect(loopback, peer.port, 5.));
    ASSERT_TRUE(loop.runUntil([&] { return recorder.has("connected"); }));
    auto start = std::chrono::steady_clock::now();
    // Nothing arrives, so after 0.2 seconds the constructor throws the text of ETIMEDOUT.
    EXPECT_EQ(Support::thrownText([&] { ProxyHeader(&socket, 0.2); }), strerror(ETIMEDOUT));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A loose window checks that the limit was kept without asking for precise timing.
    EXPECT_GE(seconds, 0.15);
    EXPECT_LT(seconds, 2.);
    socket.disconnect();
}

TEST(ProxyHeader, ReaderOnASocketTakesExactlyTheHeader)
{
    LoopRig loop;
    ProxyHeader sent(DNS::Ip("192.0.2.10"), 5000, DNS::Ip("192.0.2.20"), 443);
    RawPeer peer([&](int fd) {
        // in pieces, the header split from the request that follows
        std::string wire(sent.data(), sent.size());
        ::write(fd, wire.data(), 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::write(fd, wire.data() + 10, wire.size() - 10);
        ::write(fd, "GET /", 5);
        readAll(fd);
    });
    Recorder recorder;
    TcpSocket socket(loop.loop(), &recorder);
    ASSERT_TRUE(socket.connect(loopback, peer.port, 5.));
    ASSERT_TRUE(loop.runUntil([&] { return recorder.has("connected"); }));
    // The constructor returns only with the whole header, waiting across the 20 ms gap, and takes
    // none of the bytes after it.
    ProxyHeader header(&socket, 2.);
    EXPECT_EQ(header.sourceAddress(), DNS::Ip("192.0.2.10"));
    EXPECT_EQ(header.destinationPort(), 443);
    // The request behind the header still reaches the socket's handler.
    ASSERT_TRUE(loop.runUntil([&] { return recorder.data == "GET /"; }));
    socket.disconnect();
}

TEST(SocksHandshake, BytesAfterTheReplyAreNotPassedOnWhenTheUserStartedTls)
{
    Rig rig([](int fd) {
        readExactly(fd, 3);
        trickle(fd, bytes("05 00"));
        readExactly(fd, 10);
        // the reply and, in the same segment, bytes that TLS must not see as plain data
        std::string reply = bytes("05 00 00 01 7F 00 00 01 C3 50") + "plain";
        ::write(fd, reply.data(), reply.size());
        readAll(fd);
    });
    Zorvane::OpenSSL::SslContext context(true);
    Outcome outcome;
    SocksHandshake handshake(&rig.socket, DNS::Ip("10.1.2.3"), 443, &outcome);
    // TLS starts inside the completion report, before the loop passes on the bytes behind the
    // reply.
    outcome.after = [&] { EXPECT_TRUE(rig.socket.startTls(context, 0.2, "localhost")); };
    ASSERT_TRUE(rig.loop.runUntil([&] { return !outcome.result.empty(); }));
    EXPECT_EQ(outcome.result, "completed");
    EXPECT_NE(rig.socket.ssl(), nullptr);
    // The connection must end as lost without the previous handler receiving those bytes as data.
    ASSERT_TRUE(rig.loop.runUntil([&] { return rig.previous.has("lost"); }));
    EXPECT_EQ(rig.previous.data, "");
}
