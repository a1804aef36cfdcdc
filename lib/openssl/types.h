#pragma once
#include <cstddef>

/**
 *  OpenSSL's types by their own structure tags, so that the wrappers can be
 *  declared without OpenSSL's headers (whose macros rename several of the
 *  wrapped functions). The typedefs match OpenSSL's, so a file may include
 *  both this header and OpenSSL's for its constants.
 */
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct ssl_method_st SSL_METHOD;
typedef struct ssl_cipher_st SSL_CIPHER;
typedef struct x509_st X509;
typedef struct X509_name_st X509_NAME;
typedef struct X509_name_entry_st X509_NAME_ENTRY;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_st EVP_MD;
typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct asn1_string_st ASN1_STRING;
typedef struct asn1_string_st ASN1_TIME;
typedef struct asn1_string_st ASN1_INTEGER;
typedef struct asn1_string_st ASN1_BIT_STRING;
typedef struct asn1_object_st ASN1_OBJECT;
typedef struct GENERAL_NAME_st GENERAL_NAME;
typedef struct bio_st BIO;
typedef struct bio_method_st BIO_METHOD;
typedef struct buf_mem_st BUF_MEM;
typedef struct bignum_st BIGNUM;
typedef struct bignum_ctx BN_CTX;
typedef struct bn_gencb_st BN_GENCB;
typedef struct rsa_st RSA;
typedef struct ec_key_st EC_KEY;
typedef struct ec_group_st EC_GROUP;
typedef struct ec_point_st EC_POINT;
typedef struct engine_st ENGINE;
typedef struct stack_st OPENSSL_STACK;

typedef int pem_password_cb(char *buf, int size, int rwflag, void *userdata);
typedef int (*SSL_verify_cb)(int preverify_ok, X509_STORE_CTX *x509_ctx);

namespace Zorvane::OpenSSL {

/** OpenSSL's encodings of an EC point, with OpenSSL's values */
enum point_conversion_form_t : int {
    POINT_CONVERSION_COMPRESSED = 2,
    POINT_CONVERSION_UNCOMPRESSED = 4,
    POINT_CONVERSION_HYBRID = 6
};

/** the comparison a sorted stack uses */
using stack_compare = int (*)(const void *, const void *);

/** the function stack_pop_free calls on every element */
using stack_release = void (*)(void *);

/** the key derivation function of ECDH_compute_key */
using ecdh_kdf = void *(*)(const void *in, std::size_t inlen, void *out, std::size_t *outlen);

}
