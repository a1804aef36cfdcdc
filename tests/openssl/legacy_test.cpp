#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "openssl/functions.h"
#include "openssl/library.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::OpenSSL;

// This program finds a stand-in libssl of the 1.0 generation as "libssl.so"
// through its run path, so every row takes its 1.0 branch.

namespace {

template <typename T> T stub(const char *name)
{
    void *symbol = dlsym(handle(), name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<T>(symbol);
}

std::string log() { return stub<const char *(*)()>("stub_log")(); }
void clearLog() { stub<void (*)()>("stub_clear")(); }

}

TEST(LegacyLibrary, OpenedByNameAndSetUpWithOwnLocks)
{
    ASSERT_TRUE(valid());
    EXPECT_TRUE(library().named());
    EXPECT_TRUE(library().legacy());
    EXPECT_EQ(library().locks(), 4u);
    EXPECT_EQ(log().rfind("OpenSSL_add_all_digests SSL_library_init SSL_load_error_strings "
                          "CRYPTO_set_locking_callback",
                          0),
              0u)
        << log();
    EXPECT_FALSE(supportsDane());
}

TEST(LegacyLibrary, LockCallbackHoldsEveryLockExclusively)
{
    ASSERT_TRUE(valid());
    auto lock = stub<void (*)(int, int)>("stub_lock");
    for (int mode : {1, 5, 9}) {
        SCOPED_TRACE(mode);
        std::atomic<bool> entered{false};
        lock(mode, 2);
        std::thread other([&] {
            lock(mode, 2);
            entered = true;
            lock(2, 2);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(entered);
        lock(2, 2);
        other.join();
        EXPECT_TRUE(entered);
    }
}

TEST(LegacyRows, NamesChosenByGeneration)
{
    EXPECT_EQ(TLS_client_method(), stub<const SSL_METHOD *(*)()>("SSLv23_client_method")());
    EXPECT_EQ(TLS_server_method(), stub<const SSL_METHOD *(*)()>("SSLv23_server_method")());
    EXPECT_EQ(stack_num(nullptr), 7);
    EXPECT_EQ(stack_value(nullptr, 3), reinterpret_cast<void *>(3));
    EXPECT_EQ(std::string(OpenSSL_version(0)), "OpenSSL 1.0.2u stub");

    clearLog();
    EVP_MD_CTX_free(EVP_MD_CTX_new());
    CRYPTO_free(nullptr);
    EXPECT_EQ(log(), "EVP_MD_CTX_destroy CRYPTO_free(null)");

    // the options go through SSL_CTX_ctrl with its options command
    EXPECT_EQ(SSL_CTX_set_options(nullptr, 0x4), 0x1004);
}

TEST(LegacyRows, CertificateMembersAreReadFromTheLegacyLayout)
{
    long version = 2;
    ASN1_TIME *notBefore = reinterpret_cast<ASN1_TIME *>(0x1000);
    ASN1_TIME *notAfter = reinterpret_cast<ASN1_TIME *>(0x2000);
    void *validity[] = {notBefore, notAfter};
    void *info[] = {&version, nullptr, nullptr, nullptr, validity};
    void *certificate[] = {info, nullptr};
    X509 *x509 = reinterpret_cast<X509 *>(certificate);

    EXPECT_EQ(X509_version(x509), 2);
    EXPECT_EQ(X509_get_notBefore_(x509), notBefore);
    EXPECT_EQ(X509_get_notAfter_(x509), notAfter);
}

TEST(LegacyRows, ReferenceCountsRiseUnderTheirLock)
{
    struct Case
    {
        const char *name;
        int (*upRef)(void *);
        size_t offset;
        int lockType;
    };
    const Case cases[] = {
        {"EVP_PKEY_up_ref", [](void *p) { return EVP_PKEY_up_ref(static_cast<EVP_PKEY *>(p)); }, 8, 10},
        {"X509_up_ref", [](void *p) { return X509_up_ref(static_cast<X509 *>(p)); }, 28, 3},
    };
    auto &lockType = *stub<int *>("stub_lock_type");
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        alignas(8) unsigned char object[64] = {};
        int *count = reinterpret_cast<int *>(object + test.offset);
        *count = 1;
        EXPECT_EQ(test.upRef(object), 1);
        EXPECT_EQ(*count, 2);
        EXPECT_EQ(lockType, test.lockType);
        // a count that ends at 1 was not a live reference
        *count = 0;
        EXPECT_EQ(test.upRef(object), 0);
    }
}

TEST(LegacyRows, CipherContextFallsBackToTheAllocator)
{
    clearLog();
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(context)[167], 0xab);
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_CTX_free(nullptr);
    EXPECT_EQ(log(), "EVP_CIPHER_CTX_init EVP_CIPHER_CTX_cleanup");
}

TEST(LegacyRows, AbsentOptionalRowsAnswerTheirDefaults)
{
    void *context[] = {nullptr, reinterpret_cast<void *>(0x3000)};
    EXPECT_EQ(SSL_CTX_set_security_level(nullptr, 2), -1);
    EXPECT_EQ(SSL_CTX_set_ciphersuites(nullptr, "TLS_AES_128_GCM_SHA256"), 0);
    EXPECT_EQ(SSL_CTX_get_ciphers(reinterpret_cast<SSL_CTX *>(context)), reinterpret_cast<OPENSSL_STACK *>(0x3000));
    EXPECT_EQ(SSL_CTX_get_ciphers(nullptr), nullptr);
}

TEST(LegacyRows, MissingFunctionNamesItselfOnEveryCall)
{
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        std::string error = Support::thrownText([] {
            unsigned char out[20];
            SHA1(nullptr, 0, out);
        });
        EXPECT_EQ(error.rfind("Method SHA1 not found ", 0), 0u) << error;
        EXPECT_NE(error.find("undefined symbol: SHA1"), std::string::npos) << error;
    }
}

TEST(LegacyLibraryDeathTest, ExitUndoesTheSetUpOfALibraryOpenedByName)
{
    EXPECT_EXIT(
        {
            valid();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "cleanup: .*CRYPTO_set_locking_callback\\(null\\) CONF_modules_free ENGINE_cleanup "
        "CONF_modules_unload\\(1\\) EVP_cleanup CRYPTO_cleanup_all_ex_data ERR_free_strings");
}
