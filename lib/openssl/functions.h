#pragma once
#include <cstddef>

#include "openssl/types.h"

/**
 *  The OpenSSL function table: one free function per OpenSSL function, named
 *  after it and called exactly like it. Each binds its function by name from
 *  the process's OpenSSL on its first call (see library.h); a function the
 *  library lacks makes that call throw std::runtime_error
 *  "Method <name> not found <loader error>", and the next call tries again.
 *  Any thread may call any wrapper.
 */
namespace Zorvane::OpenSSL {

/** OpenSSL was found in the process or loaded from a file */
bool valid();

/** the loader handle of the OpenSSL in use, null when there is none */
void *handle();

/** the loaded libssl supports DANE (looked up on every call) */
bool supportsDane();

#define ZORVANE_OPENSSL_ROW(result, name, parameters, arguments) result name parameters;
#define ZORVANE_OPENSSL_RENAMED(result, name, modern, parameters, arguments) result name parameters;
#include "openssl/rows.h"
#undef ZORVANE_OPENSSL_ROW
#undef ZORVANE_OPENSSL_RENAMED

// Functions that an older library may lack, answered without it.

/** -1 when the library has no security levels */
int SSL_CTX_set_security_level(SSL_CTX *context, int level);
/** 0 when the library has no TLS 1.3 cipher suites */
int SSL_CTX_set_ciphersuites(SSL_CTX *context, const char *list);
/** the context's stack of SSL_CIPHER; read from the 1.0 structure where the function is absent */
OPENSSL_STACK *SSL_CTX_get_ciphers(const SSL_CTX *context);

// Rows that bind another name, or take another path, by OpenSSL generation.

const char *OpenSSL_version(int type);
int EVP_PKEY_up_ref(EVP_PKEY *key);
int X509_up_ref(X509 *certificate);
EVP_MD_CTX *EVP_MD_CTX_new();
void EVP_MD_CTX_free(EVP_MD_CTX *context);
EVP_CIPHER_CTX *EVP_CIPHER_CTX_new();
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX *context);
const SSL_METHOD *TLS_client_method();
const SSL_METHOD *TLS_server_method();
long SSL_CTX_set_options(SSL_CTX *context, long options);
/** frees memory that OpenSSL allocated (the work of OPENSSL_free) */
void CRYPTO_free(void *pointer);

/** X509_get_version: the certificate's version number (0 for version 1) */
long X509_version(const X509 *certificate);
/** X509_getm_notBefore: the start of validity, owned by the certificate */
ASN1_TIME *X509_get_notBefore_(X509 *certificate);
/** X509_getm_notAfter: the end of validity, owned by the certificate */
ASN1_TIME *X509_get_notAfter_(X509 *certificate);

// Rows that take a parameter with less const than OpenSSL, or another type.

BIO *BIO_new_mem_buf(void *buffer, int length);
int BIO_test_flags(BIO *bio, int flags);
int RSA_private_decrypt(int length, unsigned char *from, unsigned char *to, RSA *rsa, int padding);
int ECDH_compute_key(void *out, size_t outlength, const EC_POINT *peer, EC_KEY *key, ecdh_kdf kdf);
void SSL_set_hostflags(SSL *ssl, unsigned long flags);
unsigned long BUF_MEM_grow(BUF_MEM *buffer, int length);

/** SSL_read, and the bytes read count as defined for Valgrind's memcheck */
int SSL_read(SSL *ssl, void *buffer, int size);

// OpenSSL's untyped stack: "OPENSSL_sk_<op>", or "sk_<op>" with OpenSSL 1.0.

int stack_num(const OPENSSL_STACK *stack);
int stack_is_sorted(const OPENSSL_STACK *stack);
void *stack_value(const OPENSSL_STACK *stack, int index);
void *stack_set(OPENSSL_STACK *stack, int index, void *data);
OPENSSL_STACK *stack_new(stack_compare compare);
OPENSSL_STACK *stack_new_null();
void stack_free(OPENSSL_STACK *stack);
void stack_zero(OPENSSL_STACK *stack);
void stack_sort(OPENSSL_STACK *stack);
void stack_pop_free(OPENSSL_STACK *stack, stack_release release);
int stack_insert(OPENSSL_STACK *stack, void *data, int index);
void *stack_delete(OPENSSL_STACK *stack, int index);
void *stack_delete_ptr(OPENSSL_STACK *stack, void *data);
int stack_find(OPENSSL_STACK *stack, void *data);
int stack_find_ex(OPENSSL_STACK *stack, void *data);
int stack_push(OPENSSL_STACK *stack, void *data);
int stack_unshift(OPENSSL_STACK *stack, void *data);
void *stack_shift(OPENSSL_STACK *stack);
void *stack_pop(OPENSSL_STACK *stack);
stack_compare stack_set_cmp_func(OPENSSL_STACK *stack, stack_compare compare);
OPENSSL_STACK *stack_dup(OPENSSL_STACK *stack);

}
