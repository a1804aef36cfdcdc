#include <dlfcn.h>
#include <gtest/gtest.h>

#include "openssl/functions.h"
#include "openssl/library.h"

using namespace Zorvane::OpenSSL;

// This program is linked against a stand-in OpenSSL, so OpenSSL is found in
// the process and no libssl file is opened.

extern "C" int stub_linked();

TEST(ProcessOpenSSL, FoundInTheProcessAndNotTakenForLegacy)
{
    ASSERT_EQ(stub_linked(), 1);
    ASSERT_TRUE(valid());
    EXPECT_FALSE(library().named());
    EXPECT_FALSE(library().legacy());
    EXPECT_EQ(library().locks(), 0u);
    EXPECT_EQ(dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_NE(TLS_client_method(), nullptr);
}

TEST(ProcessOpenSSLDeathTest, ExitRunsNoCleanUp)
{
    EXPECT_EXIT(
        {
            valid();
            std::fprintf(stderr, "exiting\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^exiting\n$");
}
