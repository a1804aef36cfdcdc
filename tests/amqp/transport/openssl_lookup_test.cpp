// The client's own OpenSSL lookup with a library that lacks functions: the
// connection reports it, nothing is thrown through the loop.
#include <functional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "../loop_rig.h"
#include "amqp/transport/function.h"
#include "amqp/transport/openssl.h"

using namespace AMQP;

namespace {

void *stub()
{
    static void *handle = dlopen(OPENSSL_STUB, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

}

TEST(OpenSslLookup, FunctionMissingFromTheLibraryIsInvalidAndItsCallThrows)
{
    ASSERT_NE(stub(), nullptr) << dlerror();
    Function<int(SSL *, void *, int)> missing(stub(), "SSL_read");
    EXPECT_FALSE(missing.valid());
    EXPECT_FALSE(missing);
    try {
        missing(nullptr, nullptr, 0);
        FAIL() << "no exception";
    } catch (const std::bad_function_call &error) {
        EXPECT_STREQ(error.what(), "OpenSSL function SSL_read not found");
    }
    Function<void *(const void *)> found(stub(), "SSL_CTX_new");
    EXPECT_TRUE(found.valid());
    EXPECT_EQ(found(nullptr), nullptr);
}

TEST(OpenSslLookup, SecureConnectionWithAnIncompleteLibraryIsAnErrorReport)
{
    ASSERT_NE(stub(), nullptr) << dlerror();
    AMQP::openssl(stub());
    EXPECT_TRUE(OpenSSL::valid());
    EXPECT_STREQ(OpenSSL::missing(), "SSL_CTX_free");
    // a function the transport offers but does not need answers 0
    EXPECT_EQ(OpenSSL::SSL_up_ref(nullptr), 0);

    // nothing listens there: the failure comes before any socket is opened
    EXPECT_EQ(::Test::eventsOfConnection("amqps://127.0.0.1:1/"),
              (std::vector<std::string>{
                  "attached", "error: Secure connection cannot be established: missing OpenSSL function SSL_CTX_free",
                  "detached"}));
}
