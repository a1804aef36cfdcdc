/*
 * Builds HTTP connections that reach a fixed target through a proxy played by a raw peer thread,
 * and checks the HTTP CONNECT and SOCKS handshakes. Each test starts the peer and describes the
 * proxy by address, port and a third value, 0 for the CONNECT cases and 5 for the SOCKS ones. It
 * then creates the connection with connect and runs the rig until the client has heard its end.
 * The peer records what the connection sent, so the tests check the handshake, the request that
 * follows it and the error text of each failed handshake.
 */
#include <gtest/gtest.h>

#include "../http_rig.h"
#include "browse/connection/http_connection.h"
#include "browse/connection/peer_address.h"
#include "browse/connection/proxy.h"

using namespace HttpRig;
using Zorvane::Browse::PeerAddress;
using Zorvane::Browse::Proxy;

namespace {

// the server behind the proxy: nobody listens there, the proxy plays it
constexpr uint16_t targetPort = 8080;
const DNS::Ip target("127.0.0.2");

// The target's response, whose two-byte body the tests expect as ok.
const char *const served = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The connection gets the rig's owner, loop, host, fixed headers and local address, aims at the
// target with a 5 s deadline, and goes through the given proxy.
HttpConnection *connect(Rig &rig, const Proxy &proxy, Client &client)
{
    return new HttpConnection(&rig.owner, rig.loop.loop(), rig.host, rig.headers, rig.local, target, targetPort, 5.,
                              &proxy, &client);
}

/** bytes as a string */
std::string bytes(std::initializer_list<int> values)
{
    // Each value becomes one char, so a value such as 255 is sent as a single byte.
    std::string result;
    for (int value : values) result += static_cast<char>(value);
    return result;
}

}

TEST(BrowseProxy, HttpConnectCarriesTheRequestToTheTarget)
{
    Rig rig;
    Client client;
    std::string connectHead, request;
    RawPeer peer([&](int fd) {
        connectHead = readHead(fd);
        sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        request = readHead(fd);
        sendAll(fd, served);
        readAll(fd);
    });
    Proxy proxy{DNS::Ip("127.0.0.1"), peer.port, 0};
    // The first offer sends the request; the second, after the response, closes the connection so
    // the rig can finish.
    client.onAvailableHook = [&](Connection *connection) {
        if (client.available++ > 0) return connection->close();
        // the socket's other end is the proxy; the connection still names the target
        EXPECT_EQ(PeerAddress(connection).port(), peer.port);
        EXPECT_EQ(connection->remote(), target);
        connection->request("GET", "/", 1);
        connection->emptyline();
    };
    connect(rig, proxy, client);
    ASSERT_TRUE(rig.finish());
    // The CONNECT line names the target address and port, while the tunnelled request's Host line
    // still carries localhost with the target port.
    EXPECT_EQ(connectHead, "CONNECT 127.0.0.2:8080 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n");
    EXPECT_EQ(client.joined(), "connected available header data completed available closed");
    EXPECT_EQ(client.body, "ok");
}

TEST(BrowseProxy, HttpConnectFailuresAreNamed)
{
    struct Case
    {
        std::string reply;
        const char *text;
    };
    // A refusing status, a reply that is not HTTP, and a close with nothing sent each fail right
    // after connected.
    const Case cases[] = {
        {"HTTP/1.1 403 Forbidden\r\n\r\n", "request failed"},
        {"SMTP/1.0 220 mail server\r\n\r\n", "invalid reply received from server"},
        {"", "proxy server unexpectedly closed connection"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        Rig rig;
        Client client;
        RawPeer peer([&](int fd) {
            readHead(fd);
            sendAll(fd, c.reply);
            // Only a peer that replied waits for the client to close; with an empty reply it
            // closes at once.
            if (!c.reply.empty()) readAll(fd);
        });
        Proxy proxy{DNS::Ip("127.0.0.1"), peer.port, 0};
        connect(rig, proxy, client);
        ASSERT_TRUE(rig.finish());
        EXPECT_EQ(client.joined(), "connected failed");
        EXPECT_EQ(client.text, c.text);
    }
}

TEST(BrowseProxy, SocksCarriesTheRequestToTheTarget)
{
    Rig rig;
    Client client;
    std::string greeting, connectRequest, request;
    RawPeer peer([&](int fd) {
        // The peer reads exactly the greeting and connect request sizes the client must send,
        // answers each, then plays the target.
        greeting = readExactly(fd, 3);
        sendAll(fd, bytes({5, 0}));
        connectRequest = readExactly(fd, 10);
        sendAll(fd, bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}));
        request = readHead(fd);
        sendAll(fd, served);
        readAll(fd);
    });
    Proxy proxy{DNS::Ip("127.0.0.1"), peer.port, 5};
    connect(rig, proxy, client);
    ASSERT_TRUE(rig.finish());
    EXPECT_EQ(greeting, bytes({5, 1, 0}));
    EXPECT_EQ(connectRequest, bytes({5, 1, 0, 1, 127, 0, 0, 2, 0x1f, 0x90}));
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n");
    EXPECT_EQ(client.body, "ok");
}

TEST(BrowseProxy, SocksFailuresAreNamed)
{
    struct Case
    {
        const char *name;
        std::string method;
        std::string reply;
        const char *text;
    };
    // Cases fail either at the method reply or at the reply to the connect request; an empty reply
    // string means the peer sends no connect reply.
    const Case cases[] = {
        {"no method acceptable", bytes({5, 255}), "", "authentication unacceptable"},
        {"a method we did not offer", bytes({5, 2}), "", "incomplete proxy reply"},
        {"connection refused", bytes({5, 0}), bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), "Connection refused"},
        {"general failure", bytes({5, 0}), bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "general SOCKS server failure"},
        {"unassigned code", bytes({5, 0}), bytes({5, 9, 0, 1, 0, 0, 0, 0, 0, 0}), "unassigned"},
        {"success of another version", bytes({5, 0}), bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
         "unknown SOCKS reply version"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Client client;
        RawPeer peer([&](int fd) {
            readExactly(fd, 3);
            sendAll(fd, c.method);
            // Only cases that pass method selection read the connect request and get a reply to
            // it.
            if (!c.reply.empty()) {
                readExactly(fd, 10);
                sendAll(fd, c.reply);
            }
            readAll(fd);
        });
        Proxy proxy{DNS::Ip("127.0.0.1"), peer.port, 5};
        connect(rig, proxy, client);
        ASSERT_TRUE(rig.finish());
        EXPECT_EQ(client.joined(), "connected failed");
        EXPECT_EQ(client.text, c.text);
    }
}

TEST(BrowseProxy, DeadlineEndsAStalledHandshake)
{
    Rig rig;
    Client client;
    RawPeer peer([](int fd) { readAll(fd); });
    Proxy proxy{DNS::Ip("127.0.0.1"), peer.port, 0};
    // Once connected, the deadline is cut to 50 ms, so a proxy that reads but never answers ends
    // in expiry instead of holding the test.
    client.onConnectedHook = [](Connection *connection) { connection->expire(0.05); };
    connect(rig, proxy, client);
    ASSERT_TRUE(rig.finish());
    EXPECT_EQ(client.joined(), "connected expired");
}
