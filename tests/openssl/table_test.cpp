#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "openssl/functions.h"

using namespace Zorvane::OpenSSL;

namespace {

/** one wrapper and the names it may bind, in the order it tries them */
struct Row
{
    std::string wrapper;
    std::vector<std::string> names;
};

std::vector<Row> allRows()
{
    std::vector<Row> rows = {
#define ZORVANE_OPENSSL_ROW(result, name, parameters, arguments) {#name, {#name}},
#define ZORVANE_OPENSSL_RENAMED(result, name, modern, parameters, arguments) {#name, {#name, #modern}},
#include "openssl/rows.h"
#undef ZORVANE_OPENSSL_ROW
#undef ZORVANE_OPENSSL_RENAMED
        // the rows written out, with the names they bind after OpenSSL 1.0
        {"SSL_CTX_set_security_level", {"SSL_CTX_set_security_level"}},
        {"SSL_CTX_set_ciphersuites", {"SSL_CTX_set_ciphersuites"}},
        {"SSL_CTX_get_ciphers", {"SSL_CTX_get_ciphers"}},
        {"OpenSSL_version", {"OpenSSL_version"}},
        {"EVP_PKEY_up_ref", {"EVP_PKEY_up_ref"}},
        {"X509_up_ref", {"X509_up_ref"}},
        {"EVP_MD_CTX_new", {"EVP_MD_CTX_new"}},
        {"EVP_MD_CTX_free", {"EVP_MD_CTX_free"}},
        {"EVP_CIPHER_CTX_new", {"EVP_CIPHER_CTX_new"}},
        {"EVP_CIPHER_CTX_free", {"EVP_CIPHER_CTX_free"}},
        {"TLS_client_method", {"TLS_client_method"}},
        {"TLS_server_method", {"TLS_server_method"}},
        {"SSL_CTX_set_options", {"SSL_CTX_set_options"}},
        {"CRYPTO_free", {"CRYPTO_free"}},
        {"X509_version", {"X509_get_version"}},
        {"X509_get_notBefore_", {"X509_getm_notBefore"}},
        {"X509_get_notAfter_", {"X509_getm_notAfter"}},
        {"BIO_new_mem_buf", {"BIO_new_mem_buf"}},
        {"BIO_test_flags", {"BIO_test_flags"}},
        {"RSA_private_decrypt", {"RSA_private_decrypt"}},
        {"ECDH_compute_key", {"ECDH_compute_key"}},
        {"SSL_set_hostflags", {"SSL_set_hostflags"}},
        {"BUF_MEM_grow", {"BUF_MEM_grow"}},
        {"SSL_read", {"SSL_read"}},
    };
    for (const char *op : {"num",     "is_sorted", "value",    "set",    "new",    "new_null",     "free",
                           "zero",    "sort",      "pop_free", "insert", "delete", "delete_ptr",   "find",
                           "find_ex", "push",      "unshift",  "shift",  "pop",    "set_cmp_func", "dup"}) {
        rows.push_back({std::string("stack_") + op, {std::string("OPENSSL_sk_") + op}});
    }
    return rows;
}

}

// 103 rows of errors, digests, BIO, base64, RSA, EC and EVP, 110 of TLS, X509,
// ASN.1, BN, OBJ and stacks, and the 3 that answer without their function
constexpr size_t tableRows = 103 + 110 + 3;

TEST(OpenSSLTable, EveryRowBindsAgainstTheInstalledLibrary)
{
    ASSERT_TRUE(valid());
    auto rows = allRows();
    EXPECT_EQ(rows.size(), tableRows);

    std::string missing;
    for (const auto &row : rows) {
        bool found = false;
        for (const auto &name : row.names) found = found || dlsym(handle(), name.c_str()) != nullptr;
        if (!found) missing += row.wrapper + " ";
    }
    EXPECT_EQ(missing, "");
}

TEST(OpenSSLTable, RenamedRowsReachTheirFunctionUnderEitherName)
{
    // values OpenSSL fixes for these algorithms (NID_sha256 is 672)
    EXPECT_EQ(EVP_MD_size(EVP_sha256()), 32);
    EXPECT_EQ(EVP_MD_type(EVP_sha256()), 672);
    const EVP_CIPHER *cipher = EVP_get_cipherbyname("AES-256-CBC");
    ASSERT_EQ(cipher, EVP_aes_256_cbc());
    EXPECT_EQ(EVP_CIPHER_key_length(cipher), 32);
    EXPECT_EQ(EVP_CIPHER_iv_length(cipher), 16);
    EXPECT_EQ(EVP_CIPHER_block_size(cipher), 16);
}
