#include "openssl/functions.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "openssl/library.h"
#include "support/fixtures/hex.h"
#include "support/fixtures/test_ca.h"

using namespace Zorvane::OpenSSL;
using Support::hexDigits;

namespace {

// OpenSSL's constants, as its headers define them
constexpr int base64NoNewlines = 0x100; // BIO_FLAGS_BASE64_NO_NL
constexpr int ctrlFlush = 11;           // BIO_CTRL_FLUSH
constexpr int ctrlInfo = 3;             // BIO_CTRL_INFO: a memory BIO's data
constexpr int nidCommonName = 13;       // NID_commonName
constexpr int ctrlSetTlsextHostname = 55;
constexpr long optionNoSslv3 = 0x02000000L;

/** base64 through a base64 BIO pushed on a memory BIO, without line breaks */
std::string encode(const std::string &data)
{
    BIO *encoder = BIO_new(BIO_f_base64());
    BIO *memory = BIO_new(BIO_s_mem());
    BIO_set_flags(encoder, base64NoNewlines);
    BIO *chain = BIO_push(encoder, memory);
    if (!data.empty()) {
        EXPECT_EQ(BIO_write(chain, data.data(), int(data.size())), int(data.size()));
    }
    EXPECT_EQ(BIO_ctrl(chain, ctrlFlush, 0, nullptr), 1);
    char *bytes = nullptr;
    long size = BIO_ctrl(memory, ctrlInfo, 0, &bytes);
    std::string text(bytes, size_t(size));
    BIO_free(encoder);
    BIO_free(memory);
    return text;
}

std::string decode(std::string text)
{
    BIO *decoder = BIO_new(BIO_f_base64());
    BIO *source = BIO_new_mem_buf(text.data(), int(text.size()));
    BIO_set_flags(decoder, base64NoNewlines);
    EXPECT_NE(BIO_test_flags(decoder, base64NoNewlines), 0);
    BIO *chain = BIO_push(decoder, source);
    std::string data;
    char buffer[256];
    int size;
    while ((size = BIO_read(chain, buffer, sizeof buffer)) > 0) data.append(buffer, size_t(size));
    BIO_free(decoder);
    BIO_free(source);
    return data;
}

/** a PEM text as a BIO that OpenSSL reads from */
X509 *readCertificate(std::string pem)
{
    BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return certificate;
}

std::string printed(const ASN1_TIME *time)
{
    BIO *memory = BIO_new(BIO_s_mem());
    EXPECT_EQ(ASN1_TIME_print(memory, time), 1);
    char *bytes = nullptr;
    long size = BIO_ctrl(memory, ctrlInfo, 0, &bytes);
    std::string text(bytes, size_t(size));
    BIO_free(memory);
    return text;
}

}

TEST(OpenSSLLibrary, OpenSSL3IsLoadedByNameWithoutTheLegacySetUp)
{
    EXPECT_TRUE(valid());
    EXPECT_NE(handle(), nullptr);
    EXPECT_TRUE(library().named());
    EXPECT_FALSE(library().legacy());
    EXPECT_EQ(library().locks(), 0u);
    EXPECT_TRUE(supportsDane());
    EXPECT_EQ(std::string(OpenSSL_version(0)).rfind("OpenSSL 3", 0), 0u);
}

TEST(OpenSSLDigest, KnownDigestsThroughOneShotAndContextRows)
{
    struct Case
    {
        const char *name;
        unsigned char *(*oneShot)(const unsigned char *, size_t, unsigned char *);
        const char *expected; // digest of "abc"
    };
    const Case cases[] = {
        {"sha256", SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha1", SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"md5", MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {"sha512", SHA512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    const unsigned char abc[] = {'a', 'b', 'c'};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        unsigned char out[64];
        EXPECT_EQ(hexDigits(test.oneShot(abc, sizeof abc, out), strlen(test.expected) / 2), test.expected);

        const EVP_MD *md = EVP_get_digestbyname(test.name);
        ASSERT_NE(md, nullptr);
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        unsigned int size = 0;
        EXPECT_EQ(EVP_DigestInit_ex(context, md, nullptr), 1);
        EXPECT_EQ(EVP_DigestUpdate(context, abc, sizeof abc), 1);
        EXPECT_EQ(EVP_DigestFinal_ex(context, out, &size), 1);
        EXPECT_EQ(hexDigits(out, size), test.expected);
        EVP_MD_CTX_free(context);
    }
}

TEST(OpenSSLBio, Base64ChainRoundTrips)
{
    struct Case
    {
        std::string data;
        std::string text;
    };
    const Case cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string("\x00\xff\x10", 3), "AP8Q"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(encode(test.data), test.text);
        EXPECT_EQ(decode(test.text), test.data);
    }
    std::string large(3000, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = char(i * 7);
    std::string text = encode(large);
    EXPECT_EQ(text.size(), 4000u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(decode(text), large);
}

namespace {

int compareInts(const void *a, const void *b)
{
    int left = **static_cast<int *const *>(a), right = **static_cast<int *const *>(b);
    return (left > right) - (left < right);
}

std::atomic<int> released{0};
void release(void *) { ++released; }

}

TEST(OpenSSLStack, RowsWorkOnAFreshStack)
{
    int values[] = {30, 10, 20, 40};
    OPENSSL_STACK *stack = stack_new_null();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack_num(stack), 0);
    EXPECT_EQ(stack_push(stack, &values[0]), 1);
    EXPECT_EQ(stack_push(stack, &values[1]), 2);
    EXPECT_EQ(stack_unshift(stack, &values[2]), 3);   // 20 30 10
    EXPECT_EQ(stack_insert(stack, &values[3], 1), 4); // 20 40 30 10
    EXPECT_EQ(stack_value(stack, 1), &values[3]);
    EXPECT_EQ(stack_find(stack, &values[1]), 3);
    EXPECT_EQ(stack_delete(stack, 1), &values[3]);          // 20 30 10
    EXPECT_EQ(stack_set(stack, 0, &values[3]), &values[3]); // 40 30 10
    EXPECT_EQ(stack_shift(stack), &values[3]);              // 30 10
    EXPECT_EQ(stack_pop(stack), &values[1]);                // 30
    EXPECT_EQ(stack_delete_ptr(stack, &values[0]), &values[0]);
    EXPECT_EQ(stack_num(stack), 0);

    for (int &value : values) stack_push(stack, &value);
    EXPECT_EQ(stack_set_cmp_func(stack, compareInts), nullptr);
    stack_sort(stack);
    EXPECT_NE(stack_is_sorted(stack), 0);
    EXPECT_EQ(stack_value(stack, 0), &values[1]);
    EXPECT_EQ(stack_find_ex(stack, &values[2]), 1);

    OPENSSL_STACK *copy = stack_dup(stack);
    EXPECT_EQ(stack_num(copy), 4);
    stack_zero(copy);
    EXPECT_EQ(stack_num(copy), 0);
    stack_free(copy);
    stack_pop_free(stack, release);
    EXPECT_EQ(released, 4);

    OPENSSL_STACK *sorted = stack_new(compareInts);
    EXPECT_EQ(stack_num(sorted), 0);
    stack_free(sorted);
}

TEST(OpenSSLContext, OptionalRowsAndOptionsOnARealContext)
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    EXPECT_NE(SSL_CTX_set_options(context, optionNoSslv3) & optionNoSslv3, 0);
    EXPECT_EQ(SSL_CTX_set_security_level(context, 1), 1);
    EXPECT_EQ(SSL_CTX_set_ciphersuites(context, "TLS_AES_128_GCM_SHA256"), 1);
    EXPECT_GT(stack_num(SSL_CTX_get_ciphers(context)), 0);
    EXPECT_EQ(SSL_CTX_get_ciphers(nullptr), nullptr);

    SSL *ssl = SSL_new(context);
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(SSL_ctrl(ssl, ctrlSetTlsextHostname, 0, const_cast<char *>("zorvane.test")), 1);
    EXPECT_EQ(SSL_get_servername(ssl, 0), std::string("zorvane.test"));
    EXPECT_EQ(SSL_get_peer_certificate(ssl), nullptr);
    SSL_set_hostflags(ssl, 0x4);
    SSL_free(ssl);
    SSL_CTX_free(context);

    SSL_CTX *server = SSL_CTX_new(TLS_server_method());
    EXPECT_NE(server, nullptr);
    SSL_CTX_free(server);
}

TEST(OpenSSLCertificate, RowsReadATestCertificate)
{
    // a test CA's own certificate is self-signed
    std::string pem = Support::readFile(Support::TestCa("zorvane.test").caFile());
    ASSERT_FALSE(pem.empty()) << "the openssl command made no certificate";
    X509 *certificate = readCertificate(pem);
    ASSERT_NE(certificate, nullptr);

    EXPECT_EQ(X509_version(certificate), 2); // version 3
    EXPECT_NE(printed(X509_get_notBefore_(certificate)).find("GMT"), std::string::npos);
    EXPECT_NE(printed(X509_get_notAfter_(certificate)), printed(X509_get_notBefore_(certificate)));

    X509_NAME *subject = X509_get_subject_name(certificate);
    EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(certificate)), 0);
    int index = X509_NAME_get_index_by_NID(subject, nidCommonName, -1);
    ASSERT_GE(index, 0);
    unsigned char *name = nullptr;
    int length = ASN1_STRING_to_UTF8(&name, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name), size_t(length)), "zorvane.test");
    CRYPTO_free(name);
    CRYPTO_free(nullptr);

    EVP_PKEY *key = X509_get_pubkey(certificate);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_size(key), 256);
    // bound as EVP_PKEY_get_bits and EVP_PKEY_get_base_id by OpenSSL 3 (6 is NID_rsaEncryption)
    EXPECT_EQ(EVP_PKEY_bits(key), 2048);
    EXPECT_EQ(EVP_PKEY_base_id(key), 6);
    EXPECT_EQ(EVP_PKEY_up_ref(key), 1);
    EVP_PKEY_free(key);
    EVP_PKEY_free(key);

    EXPECT_EQ(X509_up_ref(certificate), 1);
    X509 *copy = X509_dup(certificate);
    EXPECT_EQ(X509_cmp(copy, certificate), 0);
    X509_free(copy);
    X509_free(certificate);
    X509_free(certificate);
}

TEST(OpenSSLThreads, EightThreadsBindAndCallTheSameWrappersAtOnce)
{
    constexpr int threads = 8;
    constexpr int rounds = 200;
    const std::string expected = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::atomic<bool> start{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            while (!start) std::this_thread::yield();
            const unsigned char abc[] = {'a', 'b', 'c'};
            for (int round = 0; round < rounds; ++round) {
                unsigned char out[32];
                unsigned int size = 0;
                EVP_MD_CTX *context = EVP_MD_CTX_new();
                EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
                EVP_DigestUpdate(context, abc, sizeof abc);
                EVP_DigestFinal_ex(context, out, &size);
                EVP_MD_CTX_free(context);
                if (hexDigits(out, size) != expected) ++failures;
                if (hexDigits(SHA256(abc, sizeof abc, out), 32) != expected) ++failures;
                OPENSSL_STACK *stack = stack_new_null();
                stack_push(stack, out);
                if (stack_num(stack) != 1) ++failures;
                stack_free(stack);
            }
        });
    }
    start = true;
    for (auto &worker : workers) worker.join();
    EXPECT_EQ(failures, 0);
}
