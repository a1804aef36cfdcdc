/*
 * Checks the reply parsers used after asking a proxy for a tunnel. SocksReply is fed a SOCKS5
 * reply from a Buffer. It must report incomplete until the reply's last byte, then complete,
 * leaving later bytes in the buffer; an unknown address type makes it invalid. Socks5Request is
 * compared byte for byte. HttpProxyReply must assemble a response head fed in parts, judge its
 * status and refuse a head over its limit.
 */
#include <gtest/gtest.h>

#include "network/buffer.h"
#include "network/http_proxy_reply.h"
#include "network/socks_reply.h"
#include "support/fixtures/hex.h"

using Support::bytes;
using Support::hex;
using Zorvane::Network::Buffer;
using Zorvane::Network::HttpProxyReply;
using Zorvane::Network::Socks5Request;
using Zorvane::Network::SocksReply;

TEST(SocksReply, CollectedByteByByteLeavesWhatFollows)
{
    struct Case
    {
        const char *name;
        std::string wire;
        // Full reply length is four header bytes, the address and two port bytes. That gives 4+4+2
        // = 10 for IPv4, 4+16+2 = 22 for IPv6, and 4+1+20+2 = 27 for the name, whose length byte
        // 14 hex is 20.
        size_t size;
        // Null for the name reply, which skips the address check below.
        const char *address;
        std::string domain;
        uint16_t port;
    };
    const std::string name20 = "abcdefghij.example.o";
    const Case cases[] = {
        {"IPv4", bytes("05 00 00 01 C0 00 02 01 1F 90"), 10, "192.0.2.1", "", 8080},
        {"IPv6", bytes("05 00 00 04 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 07 00 50"), 22, "2001:db8::7", "", 80},
        {"name of 20 octets", bytes("05 00 00 03 14") + name20 + bytes("01 BB"), 27, nullptr, name20, 443},
        {"refused", bytes("05 05 00 01 00 00 00 00 00 00"), 10, "0.0.0.0", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SocksReply reply;
        Buffer input;
        // The trailing bytes show that collect takes only the reply and leaves what follows in the
        // buffer.
        std::string wire = c.wire + "after";
        for (size_t i = 0; i < wire.size(); ++i) {
            input.append(&wire[i], 1);
            auto progress = reply.collect(input);
            // One byte arrives per step, so progress stays incomplete until index size − 1 and is
            // complete from then on, also for each trailing byte.
            auto expected = i + 1 < c.size ? SocksReply::Progress::incomplete : SocksReply::Progress::complete;
            ASSERT_EQ(progress, expected);
        }
        EXPECT_EQ(reply.size(), c.size);
        EXPECT_EQ(input.size(), 5u);
        std::string rest(5, '\0');
        input.copyto(rest.data(), 0, 0);
        EXPECT_EQ(rest, "after");
        if (c.address) {
            EXPECT_EQ(reply.address(), DNS::Ip(c.address));
        }
        EXPECT_EQ(reply.name(), c.domain);
        EXPECT_EQ(reply.port(), c.port);
        EXPECT_EQ(hex(reply.data(), reply.size()), hex(c.wire));
    }
}

TEST(SocksReply, UnknownAddressTypeIsInvalid)
{
    SocksReply reply;
    Buffer input;
    std::string wire = bytes("05 00 00 07 00 00 00 00 00 00");
    // Only the first four bytes: collect reports incomplete and consumes none of them.
    input.append(wire.data(), 4);
    EXPECT_EQ(reply.collect(input), SocksReply::Progress::incomplete);
    EXPECT_EQ(input.size(), 4u);
    input.append(wire.data() + 4, wire.size() - 4);
    // Address type 07 is none of 01, 03 or 04 used above, so the complete reply is invalid, not
    // complete.
    EXPECT_EQ(reply.collect(input), SocksReply::Progress::invalid);
    EXPECT_FALSE(reply.complete());
}

TEST(Socks5Request, WireForm)
{
    Socks5Request v4(DNS::Ip("10.1.2.3"), 443);
    // Port bytes are in network order: 01 BB is 443 and 1F 90 is 8080.
    EXPECT_EQ(hex(v4.data(), v4.size()), "05 01 00 01 0A 01 02 03 01 BB");
    Socks5Request v6(DNS::Ip("2001:db8::1"), 8080);
    EXPECT_EQ(hex(v6.data(), v6.size()), "05 01 00 04 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01 1F 90");
}

TEST(HttpProxyReply, HeadJoinedOverSeveralPartsAndJudged)
{
    struct Case
    {
        const char *head;
        int status;
        bool accepted;
    };
    // 2xx statuses are accepted and 407 is not. An HTTP/2 line or a two-digit status still
    // completes the head but gives status 0.
    const Case cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", 200, true},
        {"HTTP/1.1 200\r\n\r\n", 200, true},
        {"HTTP/1.0 204 No Content\r\nVia: proxy\r\n\r\n", 204, true},
        {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", 407, false},
        {"HTTP/2 200 OK\r\n\r\n", 0, false},
        {"HTTP/1.1 20\r\n\r\n", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        // 1000 exceeds every head here, so the head arrives whole together with the tunnel bytes.
        for (size_t part : {size_t(1), size_t(7), size_t(1000)}) {
            HttpProxyReply reply;
            Buffer input;
            std::string wire = std::string(c.head) + "tunnel";
            HttpProxyReply::Progress progress = HttpProxyReply::Progress::incomplete;
            size_t appended = 0;
            while (appended < wire.size() && progress != HttpProxyReply::Progress::complete) {
                size_t size = std::min(part, wire.size() - appended);
                input.append(wire.data() + appended, size);
                appended += size;
                progress = reply.collect(input);
            }
            // Appended only after feeding stops at complete, so the buffer ends up holding
            // whatever collect left.
            input.append(wire.data() + appended, wire.size() - appended);
            ASSERT_EQ(progress, HttpProxyReply::Progress::complete);
            EXPECT_EQ(reply.text(), c.head);
            EXPECT_EQ(reply.status(), c.status);
            EXPECT_EQ(reply.accepted(), c.accepted);
            std::string rest(input.size(), '\0');
            input.copyto(rest.data(), 0, 0);
            // Head plus remainder rebuilds the wire: collect consumed exactly the head.
            EXPECT_EQ(std::string(c.head) + rest, wire);
        }
    }
}

TEST(HttpProxyReply, HeadBeyondTheLimitIsRefused)
{
    HttpProxyReply reply;
    Buffer input;
    // Each padding line is 11 + 100 + 2 = 113 bytes.
    std::string line = "X-Padding: " + std::string(100, 'p') + "\r\n";
    std::string head = "HTTP/1.1 200 OK\r\n";
    while (head.size() <= HttpProxyReply::limit) head += line;
    // No closing blank line yet, but already over the limit, so collect refuses instead of waiting
    // for the end.
    input.append(head.data(), head.size());
    EXPECT_EQ(reply.collect(input), HttpProxyReply::Progress::tooLarge);
    EXPECT_FALSE(reply.complete());

    // a head of just under the limit is fine
    HttpProxyReply fits;
    Buffer more;
    std::string big = "HTTP/1.1 200 OK\r\n";
    while (big.size() + line.size() + 2 < HttpProxyReply::limit) big += line;
    // The loop stopped before one more line plus this CRLF could reach the limit, so the finished
    // head stays below it.
    big += "\r\n";
    more.append(big.data(), big.size());
    EXPECT_EQ(fits.collect(more), HttpProxyReply::Progress::complete);
    EXPECT_EQ(fits.text().size(), big.size());
}
