/*
 * Tests ProxyHeader as a writer, building header bytes from a source and a destination of one IP
 * family. It also tests it as a reader, which takes exactly one header from a descriptor within a
 * time limit. The reader is fed through a Unix socket pair whose writing end is shut after the
 * bytes, so a short header meets end of stream rather than a wait. A table of wire images checks
 * each error text and whether an SSL entry marks the connection secure. A last test checks that
 * the descriptor's flags come back whether reading succeeds or throws.
 */
#include "network/proxy_header.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/net_address.h"
#include "support/fixtures/hex.h"
#include "support/fixtures/thrown.h"

using Support::bytes;
using Support::hex;
using Zorvane::Network::PeerAddress;
using Zorvane::Network::ProxyHeader;
using Zorvane::Network::SocketAddress;

namespace {

// The 12 bytes that open every header, as hex text for bytes() and hex().
const std::string signature = "0D 0A 0D 0A 00 0D 0A 51 55 49 54 0A";

/** a connected pair; what is written to one end is read as a header from the other */
struct Pipe
{
    int fds[2];

    Pipe()
    {
        // SOCK_CLOEXEC keeps the descriptors from being inherited across exec.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    }
    ~Pipe()
    {
        ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }

    /** writes the bytes and, when asked, ends the stream */
    void send(const std::string &data, bool end = true)
    {
        ASSERT_EQ(::write(fds[1], data.data(), data.size()), ssize_t(data.size()));
        // Shutting the writing end lets a reader that wants more bytes see end of stream at once
        // instead of waiting out its limit.
        if (end) shutdown(fds[1], SHUT_WR);
    }

    int reader() const { return fds[0]; }
};

}

TEST(ProxyHeader, WriterBytesForIpv4AndIpv6)
{
    ProxyHeader v4(DNS::Ip("192.0.2.1"), 56324, DNS::Ip("198.51.100.7"), 443);
    EXPECT_EQ(hex(v4.data(), v4.size()), signature + " 21 11 00 0C C0 00 02 01 C6 33 64 07 DC 04 01 BB");

    ProxyHeader v6(DNS::Ip("2001:db8::1"), 1, DNS::Ip("::1"), 65535);
    // 52 bytes: the 12-byte signature, 4 fixed bytes and a 36-byte block holding two 16-byte
    // addresses and two ports.
    ASSERT_EQ(v6.size(), 52u);
    EXPECT_EQ(hex(v6.data(), v6.size()), signature + " 21 21 00 24"
                                                     " 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01"
                                                     " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"
                                                     " 00 01 FF FF");
    // With no TLV entries written there is nothing to point at, and the header is not secure.
    EXPECT_EQ(v6.tlv(), nullptr);
    EXPECT_FALSE(v6.secure());
}

TEST(ProxyHeader, WriterRefusesMixedOrMissingFamilies)
{
    EXPECT_EQ(Support::thrownText([] { ProxyHeader(DNS::Ip("192.0.2.1"), 1, DNS::Ip("::1"), 2); }),
              "ip version mismatch");
    EXPECT_EQ(Support::thrownText([] { ProxyHeader(DNS::Ip(), 1, DNS::Ip(), 2); }), "unsupported ip version");
}

TEST(ProxyHeader, RoundTripForIpv4AndIpv6)
{
    struct Case
    {
        const char *source;
        uint16_t sourceport;
        const char *destination;
        uint16_t destinationport;
    };
    for (Case c : {Case{"203.0.113.9", 40000, "10.0.0.1", 80}, Case{"2001:db8:1::42", 65000, "2001:db8:2::1", 8443}}) {
        SCOPED_TRACE(c.source);
        ProxyHeader written(DNS::Ip(c.source), c.sourceport, DNS::Ip(c.destination), c.destinationport);
        Pipe pipe;
        // the connection's own bytes follow the header untouched
        pipe.send(std::string(written.data(), written.size()) + "GET /");
        ProxyHeader read(pipe.reader(), 1.);
        EXPECT_EQ(read.command(), ProxyHeader::commandProxy);
        EXPECT_EQ(hex(read.data(), read.size()), hex(written.data(), written.size()));
        // PeerAddress gives the source side of the header and SocketAddress the destination side.
        EXPECT_EQ(PeerAddress(read).ip(), DNS::Ip(c.source));
        EXPECT_EQ(PeerAddress(read).port(), c.sourceport);
        EXPECT_EQ(SocketAddress(read).ip(), DNS::Ip(c.destination));
        EXPECT_EQ(SocketAddress(read).port(), c.destinationport);
        EXPECT_FALSE(read.secure());
        char rest[16] = {};
        // Exactly the 5 request bytes are left on the descriptor; rest was zeroed, so it reads as
        // a terminated string.
        EXPECT_EQ(::read(pipe.reader(), rest, sizeof(rest)), 5);
        EXPECT_STREQ(rest, "GET /");
    }
}

TEST(ProxyHeader, ReaderCases)
{
    struct Case
    {
        const char *name;
        std::string wire;
        const char *error;
        bool secure;
    };
    // A 12-byte IPv4 address block of two addresses and two ports, shared by the cases below.
    const std::string v4 = " 00 00 00 01 00 00 00 02 00 03 00 04";
    // An SSL entry counts only by its value, as the case names tell; an entry running past the
    // vector is ignored rather than rejected.
    const Case cases[] = {
        {"local health check", bytes(signature + " 20 00 00 00"), nullptr, false},
        {"local with a length", bytes(signature + " 20 00 00 03 01 00 00"), nullptr, false},
        {"no TLV vector", bytes(signature + " 21 11 00 0C" + v4), nullptr, false},
        {"SSL entry with client bit", bytes(signature + " 21 11 00 11" + v4 + " 20 00 02 01 00"), nullptr, true},
        {"SSL entry with client 0", bytes(signature + " 21 11 00 11" + v4 + " 20 00 02 00 00"), nullptr, false},
        {"empty SSL entry, then one that counts", bytes(signature + " 21 11 00 14" + v4 + " 20 00 00 20 00 02 01 07"),
         nullptr, true},
        {"other entries first", bytes(signature + " 21 11 00 15" + v4 + " 04 00 01 FF 20 00 02 05 00"), nullptr, true},
        {"entry running past the vector", bytes(signature + " 21 11 00 10" + v4 + " 20 00 09 01"), nullptr, false},
        {"unix family", bytes(signature + " 21 31 00 D8") + std::string(216, 'u'), nullptr, false},
        {"http request", "GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n", "HAProxy header is not correct", false},
        // byte 13 is "1": family 3, so 216 bytes of address block are waited for
        {"http request that looks like family 3", "GET / HTTP/1.1\r\nHost: a\r\n\r\n",
         "HAProxy header was not available", false},
        {"wrong signature", bytes("0D 0A 0D 0A 00 0D 0A 51 55 49 54 0B 21 11 00 0C" + v4),
         "HAProxy header is not correct", false},
        {"version 1", bytes(signature + " 11 11 00 0C" + v4), "HAProxy header is not correct", false},
        {"family 4", bytes(signature + " 21 41 00 0C"), "HAProxy header is not correct", false},
        {"transport 3", bytes(signature + " 21 13 00 0C" + v4), "HAProxy header is not correct", false},
        {"length below the block", bytes(signature + " 21 11 00 0B" + v4), "HAProxy header is not correct", false},
        {"short fixed part", bytes(signature + " 21 11"), "HAProxy header is not available", false},
        {"short block", bytes(signature + " 21 21 00 24 00 01"), "HAProxy header was not available", false},
        {"short TLV vector", bytes(signature + " 21 11 00 20" + v4 + " 20 00"),
         "Haproxy value vector was malformed or incomplete", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        pipe.send(c.wire);
        try {
            ProxyHeader header(pipe.reader(), 1.);
            // An image meant to fail must throw, so reaching here fails the case.
            if (c.error) FAIL() << "no error";
            EXPECT_EQ(header.secure(), c.secure);
            if (header.family() != ProxyHeader::familyInet && header.family() != ProxyHeader::familyInet6) {
                EXPECT_EQ(PeerAddress(header).ip(), DNS::Ip("0.0.0.0"));
                EXPECT_EQ(PeerAddress(header).port(), 0);
            }
        } catch (const std::runtime_error &error) {
            // Only std::runtime_error is caught, so any other exception ends the test.
            if (!c.error) FAIL() << error.what();
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST(ProxyHeader, ReaderGivesTheDescriptorItsFlagsBack)
{
    Pipe pipe;
    int flags = fcntl(pipe.reader(), F_GETFL);
    // The descriptor starts in blocking mode, so any change the reader leaves behind would show.
    ASSERT_FALSE(flags & O_NONBLOCK);
    pipe.send(bytes(signature + " 21 11 00 0C 00 00 00 01 00 00 00 02 00 03 00 04"));
    ProxyHeader header(pipe.reader(), 1.);
    EXPECT_EQ(fcntl(pipe.reader(), F_GETFL), flags);

    Pipe broken;
    broken.send("nonsense that is no header");
    // Even when the header throws, the flags must be restored.
    EXPECT_THROW(ProxyHeader(broken.reader(), 1.), std::runtime_error);
    EXPECT_EQ(fcntl(broken.reader(), F_GETFL), flags);
}
