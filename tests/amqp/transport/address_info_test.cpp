#include "amqp/transport/address_info.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "amqp/transport/pipe.h"

namespace {

using Order = AMQP::ConnectionOrder::Order;

/**
 *  Address entries built from numeric literals, so that ordering is tested
 *  without any name lookup.
 */
class Entries
{
public:
    explicit Entries(const std::vector<std::string> &literals)
    {
        _storage.resize(literals.size());
        _infos.resize(literals.size());
        for (size_t i = 0; i < literals.size(); ++i) fill(i, literals[i]);
    }

    AMQP::AddressInfo::Entries pointers() const
    {
        AMQP::AddressInfo::Entries result;
        for (const addrinfo &info : _infos) result.push_back(&info);
        return result;
    }

    static std::vector<std::string> literals(const AMQP::AddressInfo::Entries &entries)
    {
        std::vector<std::string> result;
        for (const addrinfo *entry : entries) result.push_back(literal(entry));
        return result;
    }

    static std::string literal(const addrinfo *entry)
    {
        char text[INET6_ADDRSTRLEN] = {};
        const void *address =
            entry->ai_family == AF_INET
                ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr)
                : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(entry->ai_addr)->sin6_addr);
        inet_ntop(entry->ai_family, address, text, sizeof text);
        return text;
    }

private:
    void fill(size_t index, const std::string &literal)
    {
        addrinfo &info = _infos[index];
        sockaddr_storage &storage = _storage[index];
        info = addrinfo{};
        storage = sockaddr_storage{};
        info.ai_socktype = SOCK_STREAM;
        info.ai_addr = reinterpret_cast<sockaddr *>(&storage);
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        if (inet_pton(AF_INET, literal.c_str(), &v4->sin_addr) == 1) {
            info.ai_family = v4->sin_family = AF_INET;
            info.ai_addrlen = sizeof *v4;
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, literal.c_str(), &v6->sin6_addr), 1) << literal;
            info.ai_family = v6->sin6_family = AF_INET6;
            info.ai_addrlen = sizeof *v6;
        }
    }

    std::vector<sockaddr_storage> _storage;
    std::vector<addrinfo> _infos;
};

std::vector<std::string> reordered(const std::vector<std::string> &literals, const char *order)
{
    Entries entries(literals);
    AMQP::AddressInfo::Entries pointers = entries.pointers();
    AMQP::AddressInfo::reorder(pointers, AMQP::ConnectionOrder(order));
    return Entries::literals(pointers);
}

TEST(AddressInfoOrder, SortsNumericallyByFamilyThenAddress)
{
    using List = std::vector<std::string>;
    struct Case
    {
        const char *order;
        List input;
        List expected;
    };
    const Case cases[] = {
        {"standard", {"10.0.0.2", "9.0.0.3", "::1"}, {"10.0.0.2", "9.0.0.3", "::1"}},
        {"ascending", {"10.0.0.2", "9.0.0.3"}, {"9.0.0.3", "10.0.0.2"}},
        {"ascending", {"10.0.0.1", "1.0.0.2"}, {"1.0.0.2", "10.0.0.1"}},
        {"descending", {"10.0.0.1", "10.0.0.2"}, {"10.0.0.2", "10.0.0.1"}},
        {"desc", {"9.0.0.3", "10.0.0.2"}, {"10.0.0.2", "9.0.0.3"}},
        {"asc", {"::1", "255.255.255.255", "0.0.0.0", "::"}, {"0.0.0.0", "255.255.255.255", "::", "::1"}},
        {"descending", {"127.0.0.1", "::1", "fe80::1"}, {"fe80::1", "::1", "127.0.0.1"}},
        {"ascending",
         {"2001:db8::2", "2001:db8::10", "10.1.0.0", "10.0.255.255"},
         {"10.0.255.255", "10.1.0.0", "2001:db8::2", "2001:db8::10"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order);
        EXPECT_EQ(reordered(c.input, c.order), c.expected);
    }
}

TEST(AddressInfoOrder, RandomShufflesWithAFreshSeed)
{
    std::vector<std::string> literals;
    for (int i = 1; i <= 64; ++i) literals.push_back("10.0.0." + std::to_string(i));

    const auto first = reordered(literals, "random");
    bool differs = false;
    // 64! orders: two fresh seeds giving the same one a few times in a row
    // means the seed is not fresh
    for (int attempt = 0; attempt < 3 && !differs; ++attempt) differs = reordered(literals, "random") != first;
    EXPECT_TRUE(differs);

    auto sorted = first;
    std::sort(sorted.begin(), sorted.end());
    auto expected = literals;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
}

TEST(AddressInfo, LooksUpNumericAndHostsFileNames)
{
    const AMQP::AddressInfo numeric("127.0.0.1", 5672, AMQP::ConnectionOrder(nullptr));
    ASSERT_EQ(numeric.size(), 1u);
    EXPECT_EQ(numeric[0]->ai_family, AF_INET);
    EXPECT_EQ(numeric[0]->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(Entries::literal(numeric[0]), "127.0.0.1");
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in *>(numeric[0]->ai_addr)->sin_port), 5672);

    const AMQP::AddressInfo v6("::1", 1, AMQP::ConnectionOrder("asc"));
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0]->ai_family, AF_INET6);

    // "localhost" comes from /etc/hosts; every entry is loopback
    const AMQP::AddressInfo local("localhost", 5672, AMQP::ConnectionOrder("descending"));
    ASSERT_GE(local.size(), 1u);
    for (size_t i = 0; i < local.size(); ++i) {
        const std::string literal = Entries::literal(local[i]);
        EXPECT_TRUE(literal == "::1" || literal.starts_with("127.")) << literal;
    }
}

TEST(AddressInfo, FailedLookupThrowsTheResolverText)
{
    // a label longer than 63 bytes cannot be put in a query, so the lookup
    // fails without any traffic
    const std::string host = std::string(64, 'a') + ".invalid";
    try {
        AMQP::AddressInfo info(host.c_str(), 5672, AMQP::ConnectionOrder(nullptr));
        FAIL() << "lookup succeeded";
    } catch (const std::runtime_error &error) {
        EXPECT_FALSE(std::string(error.what()).empty());
    }
}

TEST(Pipe, NotifyMakesTheReadEndReadable)
{
    AMQP::Pipe pipe;
    EXPECT_TRUE(fcntl(pipe.in(), F_GETFD) & FD_CLOEXEC);

    pollfd watch{pipe.in(), POLLIN, 0};
    EXPECT_EQ(poll(&watch, 1, 0), 0);

    EXPECT_TRUE(pipe.notify());
    EXPECT_EQ(poll(&watch, 1, 0), 1);
    char byte = 1;
    ASSERT_EQ(read(pipe.in(), &byte, 1), 1);
    EXPECT_EQ(byte, 0);
}

TEST(Pipe, DestructorClosesBothEnds)
{
    int in = -1;
    {
        AMQP::Pipe pipe;
        in = pipe.in();
        ASSERT_GE(in, 0);
    }
    EXPECT_EQ(fcntl(in, F_GETFD), -1);
}

}
