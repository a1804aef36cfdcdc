// A program with no OpenSSL in its global scope that hands the client no
// library cannot make secure connections, and says so.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../loop_rig.h"
#include "amqp/transport/openssl.h"

using namespace AMQP;

TEST(OpenSslAbsent, SecureAddressFailsBeforeAnySocketIsOpened)
{
    EXPECT_FALSE(OpenSSL::valid());
    EXPECT_EQ(::Test::eventsOfConnection("amqps://127.0.0.1:1/"),
              (std::vector<std::string>{"attached",
                                        "error: Secure connection cannot be established: libssl.so cannot be loaded",
                                        "detached"}));
}
