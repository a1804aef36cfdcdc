/*
 * Checks that freePort's port can be bound right away on two loopback addresses, and that an
 * address that is not IPv4 makes it throw.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "support/free_port.h"
#include "support/thrown.h"

TEST(FreePort, GivesAPortThatCanBeBoundAtOnce)
{
    for (const char *address : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(address);
        uint16_t port = Support::freePort(address);
        EXPECT_NE(port, 0);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in place{};
        place.sin_family = AF_INET;
        place.sin_port = htons(port);
        inet_pton(AF_INET, address, &place.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&place), sizeof place), 0);
        ::close(fd);
    }
    // inet_pton rejects "nowhere", so both the random attempts and the kernel-chosen fallback
    // fail, and freePort throws.
    EXPECT_EQ(Support::thrownText([] { Support::freePort("nowhere"); }), "no free port on nowhere");
}
