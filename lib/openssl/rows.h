/**
 *  The rows of the OpenSSL function table that bind one name the same way in
 *  every OpenSSL generation. No include guard: the includer defines
 *
 *    ZORVANE_OPENSSL_ROW(result, name, (parameters), (arguments))
 *        a wrapper that binds the function of its own name, required;
 *    ZORVANE_OPENSSL_RENAMED(result, name, modern, (parameters), (arguments))
 *        the same, but OpenSSL 3 no longer exports the name: when it is
 *        absent the wrapper binds the OpenSSL 3 name instead;
 *
 *  and includes this file once per use (declaring, defining, testing).
 *  Rows whose binding differs otherwise are written out in functions.h.
 */

// clang-format off
// errors, object names, random bytes
ZORVANE_OPENSSL_ROW(void, ERR_clear_error, (), ())
ZORVANE_OPENSSL_ROW(const char *, OBJ_nid2ln, (int nid), (nid))
ZORVANE_OPENSSL_ROW(const char *, OBJ_nid2sn, (int nid), (nid))
ZORVANE_OPENSSL_ROW(const char *, ERR_reason_error_string, (unsigned long code), (code))
ZORVANE_OPENSSL_ROW(unsigned long, ERR_get_error, (), ())
ZORVANE_OPENSSL_ROW(char *, ERR_error_string, (unsigned long code, char *buffer), (code, buffer))
ZORVANE_OPENSSL_ROW(int, RAND_bytes, (unsigned char *buffer, int count), (buffer, count))

// one-shot digests
ZORVANE_OPENSSL_ROW(unsigned char *, SHA1, (const unsigned char *data, size_t length, unsigned char *out), (data, length, out))
ZORVANE_OPENSSL_ROW(unsigned char *, SHA256, (const unsigned char *data, size_t length, unsigned char *out), (data, length, out))
ZORVANE_OPENSSL_ROW(unsigned char *, SHA512, (const unsigned char *data, size_t length, unsigned char *out), (data, length, out))
ZORVANE_OPENSSL_ROW(unsigned char *, MD5, (const unsigned char *data, size_t length, unsigned char *out), (data, length, out))

// digest and cipher lookup and properties
ZORVANE_OPENSSL_ROW(const EVP_CIPHER *, EVP_get_cipherbyname, (const char *name), (name))
ZORVANE_OPENSSL_RENAMED(int, EVP_MD_size, EVP_MD_get_size, (const EVP_MD *md), (md))
ZORVANE_OPENSSL_RENAMED(int, EVP_MD_type, EVP_MD_get_type, (const EVP_MD *md), (md))
ZORVANE_OPENSSL_RENAMED(int, EVP_CIPHER_key_length, EVP_CIPHER_get_key_length, (const EVP_CIPHER *cipher), (cipher))
ZORVANE_OPENSSL_RENAMED(int, EVP_CIPHER_iv_length, EVP_CIPHER_get_iv_length, (const EVP_CIPHER *cipher), (cipher))
ZORVANE_OPENSSL_RENAMED(int, EVP_CIPHER_block_size, EVP_CIPHER_get_block_size, (const EVP_CIPHER *cipher), (cipher))

// digest algorithms
ZORVANE_OPENSSL_ROW(const EVP_MD *, EVP_md_null, (), ())
ZORVANE_OPENSSL_ROW(const EVP_MD *, EVP_md5, (), ())
ZORVANE_OPENSSL_ROW(const EVP_MD *, EVP_sha1, (), ())
ZORVANE_OPENSSL_ROW(const EVP_MD *, EVP_sha224, (), ())
ZORVANE_OPENSSL_ROW(const EVP_MD *, EVP_sha256, (), ())
ZORVANE_OPENSSL_ROW(const EVP_MD *, EVP_sha384, (), ())
ZORVANE_OPENSSL_ROW(const EVP_MD *, EVP_sha512, (), ())
ZORVANE_OPENSSL_ROW(const EVP_MD *, EVP_ripemd160, (), ())
ZORVANE_OPENSSL_ROW(unsigned char *, HMAC, (const EVP_MD *md, const void *key, int keylength, const unsigned char *data, size_t length, unsigned char *out, unsigned int *outlength), (md, key, keylength, data, length, out, outlength))

// BIO
ZORVANE_OPENSSL_ROW(BIO *, BIO_new, (const BIO_METHOD *method), (method))
ZORVANE_OPENSSL_ROW(void, BIO_set_flags, (BIO *bio, int flags), (bio, flags))
ZORVANE_OPENSSL_ROW(BIO *, BIO_push, (BIO *bio, BIO *next), (bio, next))
ZORVANE_OPENSSL_ROW(int, BIO_write, (BIO *bio, const void *data, int length), (bio, data, length))
ZORVANE_OPENSSL_ROW(int, BIO_read, (BIO *bio, void *buffer, int length), (bio, buffer, length))
ZORVANE_OPENSSL_ROW(const BIO_METHOD *, BIO_f_base64, (), ())
ZORVANE_OPENSSL_ROW(int, EVP_DecodeBlock, (unsigned char *out, const unsigned char *in, int length), (out, in, length))
ZORVANE_OPENSSL_ROW(const BIO_METHOD *, BIO_s_mem, (), ())
ZORVANE_OPENSSL_ROW(const BIO_METHOD *, BIO_s_file, (), ())
ZORVANE_OPENSSL_ROW(long, BIO_ctrl, (BIO *bio, int command, long number, void *pointer), (bio, command, number, pointer))
ZORVANE_OPENSSL_ROW(int, BIO_free, (BIO *bio), (bio))

// RSA
ZORVANE_OPENSSL_ROW(RSA *, RSA_new, (), ())
ZORVANE_OPENSSL_ROW(int, RSA_size, (const RSA *rsa), (rsa))
ZORVANE_OPENSSL_ROW(int, RSA_check_key, (const RSA *rsa), (rsa))
ZORVANE_OPENSSL_ROW(int, RSA_generate_key_ex, (RSA *rsa, int bits, BIGNUM *exponent, BN_GENCB *callback), (rsa, bits, exponent, callback))
ZORVANE_OPENSSL_ROW(int, RSA_private_encrypt, (int length, const unsigned char *from, unsigned char *to, RSA *rsa, int padding), (length, from, to, rsa, padding))
ZORVANE_OPENSSL_ROW(int, RSA_public_encrypt, (int length, const unsigned char *from, unsigned char *to, RSA *rsa, int padding), (length, from, to, rsa, padding))
ZORVANE_OPENSSL_ROW(int, RSA_public_decrypt, (int length, const unsigned char *from, unsigned char *to, RSA *rsa, int padding), (length, from, to, rsa, padding))
ZORVANE_OPENSSL_ROW(void, RSA_free, (RSA *rsa), (rsa))
ZORVANE_OPENSSL_ROW(const BIGNUM *, RSA_get0_e, (const RSA *rsa), (rsa))

// EC keys, ECDH and points
ZORVANE_OPENSSL_ROW(EC_KEY *, EC_KEY_new, (), ())
ZORVANE_OPENSSL_ROW(EC_KEY *, EC_KEY_new_by_curve_name, (int nid), (nid))
ZORVANE_OPENSSL_ROW(EC_KEY *, EC_KEY_dup, (const EC_KEY *key), (key))
ZORVANE_OPENSSL_ROW(int, EC_KEY_generate_key, (EC_KEY *key), (key))
ZORVANE_OPENSSL_ROW(int, EC_KEY_check_key, (const EC_KEY *key), (key))
ZORVANE_OPENSSL_ROW(const EC_GROUP *, EC_KEY_get0_group, (const EC_KEY *key), (key))
ZORVANE_OPENSSL_ROW(const EC_POINT *, EC_KEY_get0_public_key, (const EC_KEY *key), (key))
ZORVANE_OPENSSL_ROW(const BIGNUM *, EC_KEY_get0_private_key, (const EC_KEY *key), (key))
ZORVANE_OPENSSL_ROW(int, EC_KEY_set_public_key, (EC_KEY *key, const EC_POINT *point), (key, point))
ZORVANE_OPENSSL_ROW(int, EC_KEY_set_private_key, (EC_KEY *key, const BIGNUM *number), (key, number))
ZORVANE_OPENSSL_ROW(void, EC_KEY_free, (EC_KEY *key), (key))
ZORVANE_OPENSSL_ROW(EC_POINT *, EC_POINT_new, (const EC_GROUP *group), (group))
ZORVANE_OPENSSL_ROW(EC_POINT *, EC_POINT_dup, (const EC_POINT *point, const EC_GROUP *group), (point, group))
ZORVANE_OPENSSL_ROW(void, EC_POINT_free, (EC_POINT *point), (point))
ZORVANE_OPENSSL_ROW(int, EC_POINT_get_affine_coordinates_GFp, (const EC_GROUP *group, const EC_POINT *point, BIGNUM *x, BIGNUM *y, BN_CTX *context), (group, point, x, y, context))
ZORVANE_OPENSSL_ROW(size_t, EC_POINT_point2oct, (const EC_GROUP *group, const EC_POINT *point, point_conversion_form_t form, unsigned char *buffer, size_t length, BN_CTX *context), (group, point, form, buffer, length, context))
ZORVANE_OPENSSL_ROW(int, EC_POINT_oct2point, (const EC_GROUP *group, EC_POINT *point, const unsigned char *buffer, size_t length, BN_CTX *context), (group, point, buffer, length, context))

// keys
ZORVANE_OPENSSL_ROW(EVP_PKEY *, EVP_PKEY_new, (), ())
ZORVANE_OPENSSL_ROW(int, EVP_PKEY_set1_RSA, (EVP_PKEY *key, RSA *rsa), (key, rsa))
ZORVANE_OPENSSL_ROW(RSA *, EVP_PKEY_get1_RSA, (EVP_PKEY *key), (key))
ZORVANE_OPENSSL_ROW(int, EVP_PKEY_set1_EC_KEY, (EVP_PKEY *key, EC_KEY *ec), (key, ec))
ZORVANE_OPENSSL_ROW(EC_KEY *, EVP_PKEY_get1_EC_KEY, (EVP_PKEY *key), (key))
ZORVANE_OPENSSL_RENAMED(int, EVP_PKEY_size, EVP_PKEY_get_size, (EVP_PKEY *key), (key))
ZORVANE_OPENSSL_RENAMED(int, EVP_PKEY_bits, EVP_PKEY_get_bits, (const EVP_PKEY *key), (key))
ZORVANE_OPENSSL_RENAMED(int, EVP_PKEY_base_id, EVP_PKEY_get_base_id, (const EVP_PKEY *key), (key))
ZORVANE_OPENSSL_ROW(void, EVP_PKEY_free, (EVP_PKEY *key), (key))

// PEM
ZORVANE_OPENSSL_ROW(EVP_PKEY *, PEM_read_bio_PUBKEY, (BIO *bio, EVP_PKEY **out, pem_password_cb *callback, void *data), (bio, out, callback, data))
ZORVANE_OPENSSL_ROW(EVP_PKEY *, PEM_read_bio_PrivateKey, (BIO *bio, EVP_PKEY **out, pem_password_cb *callback, void *data), (bio, out, callback, data))
ZORVANE_OPENSSL_ROW(RSA *, PEM_read_bio_RSAPrivateKey, (BIO *bio, RSA **out, pem_password_cb *callback, void *data), (bio, out, callback, data))
ZORVANE_OPENSSL_ROW(X509 *, PEM_read_bio_X509, (BIO *bio, X509 **out, pem_password_cb *callback, void *data), (bio, out, callback, data))
ZORVANE_OPENSSL_ROW(X509 *, PEM_read_bio_X509_AUX, (BIO *bio, X509 **out, pem_password_cb *callback, void *data), (bio, out, callback, data))
ZORVANE_OPENSSL_ROW(int, PEM_write_bio_PrivateKey, (BIO *bio, EVP_PKEY *key, const EVP_CIPHER *cipher, unsigned char *passphrase, int length, pem_password_cb *callback, void *data), (bio, key, cipher, passphrase, length, callback, data))
ZORVANE_OPENSSL_ROW(int, PEM_write_bio_PUBKEY, (BIO *bio, EVP_PKEY *key), (bio, key))

// digest contexts
ZORVANE_OPENSSL_ROW(const EVP_MD *, EVP_get_digestbyname, (const char *name), (name))
ZORVANE_OPENSSL_ROW(int, EVP_DigestInit, (EVP_MD_CTX *context, const EVP_MD *md), (context, md))
ZORVANE_OPENSSL_ROW(int, EVP_DigestInit_ex, (EVP_MD_CTX *context, const EVP_MD *md, ENGINE *engine), (context, md, engine))
ZORVANE_OPENSSL_ROW(int, EVP_DigestUpdate, (EVP_MD_CTX *context, const void *data, size_t length), (context, data, length))
ZORVANE_OPENSSL_ROW(int, EVP_DigestFinal_ex, (EVP_MD_CTX *context, unsigned char *out, unsigned int *outlength), (context, out, outlength))
ZORVANE_OPENSSL_ROW(int, EVP_MD_CTX_copy_ex, (EVP_MD_CTX *out, const EVP_MD_CTX *in), (out, in))

// cipher contexts
ZORVANE_OPENSSL_ROW(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX *context, int type, int argument, void *pointer), (context, type, argument, pointer))
ZORVANE_OPENSSL_ROW(const EVP_CIPHER *, EVP_aes_256_cbc, (), ())
ZORVANE_OPENSSL_ROW(int, EVP_CipherInit_ex, (EVP_CIPHER_CTX *context, const EVP_CIPHER *cipher, ENGINE *engine, const unsigned char *key, const unsigned char *iv, int encrypt), (context, cipher, engine, key, iv, encrypt))
ZORVANE_OPENSSL_ROW(int, EVP_CipherUpdate, (EVP_CIPHER_CTX *context, unsigned char *out, int *outlength, const unsigned char *in, int inlength), (context, out, outlength, in, inlength))
ZORVANE_OPENSSL_ROW(int, EVP_CipherFinal_ex, (EVP_CIPHER_CTX *context, unsigned char *out, int *outlength), (context, out, outlength))

// signing and verifying
ZORVANE_OPENSSL_ROW(int, EVP_VerifyFinal, (EVP_MD_CTX *context, const unsigned char *signature, unsigned int length, EVP_PKEY *key), (context, signature, length, key))
ZORVANE_OPENSSL_ROW(int, EVP_SignFinal, (EVP_MD_CTX *context, unsigned char *signature, unsigned int *length, EVP_PKEY *key), (context, signature, length, key))

// TLS contexts
ZORVANE_OPENSSL_ROW(SSL_CTX *, SSL_CTX_new, (const SSL_METHOD *method), (method))
ZORVANE_OPENSSL_ROW(void, SSL_CTX_free, (SSL_CTX *context), (context))
ZORVANE_OPENSSL_ROW(int, SSL_CTX_use_certificate, (SSL_CTX *context, X509 *certificate), (context, certificate))
ZORVANE_OPENSSL_ROW(int, SSL_CTX_use_certificate_file, (SSL_CTX *context, const char *file, int type), (context, file, type))
ZORVANE_OPENSSL_ROW(int, SSL_CTX_use_PrivateKey_file, (SSL_CTX *context, const char *file, int type), (context, file, type))
ZORVANE_OPENSSL_ROW(int, SSL_CTX_use_certificate_chain_file, (SSL_CTX *context, const char *file), (context, file))
ZORVANE_OPENSSL_ROW(int, SSL_CTX_set_cipher_list, (SSL_CTX *context, const char *list), (context, list))
ZORVANE_OPENSSL_ROW(long, SSL_CTX_ctrl, (SSL_CTX *context, int command, long number, void *pointer), (context, command, number, pointer))
ZORVANE_OPENSSL_ROW(long, SSL_CTX_callback_ctrl, (SSL_CTX *context, int command, void (*callback)(void)), (context, command, callback))
ZORVANE_OPENSSL_ROW(int, SSL_CTX_set_default_verify_paths, (SSL_CTX *context), (context))
ZORVANE_OPENSSL_ROW(int, SSL_CTX_dane_enable, (SSL_CTX *context), (context))
ZORVANE_OPENSSL_ROW(int, SSL_CTX_load_verify_locations, (SSL_CTX *context, const char *file, const char *path), (context, file, path))
ZORVANE_OPENSSL_ROW(int, SSL_CTX_check_private_key, (const SSL_CTX *context), (context))

// connections
ZORVANE_OPENSSL_ROW(SSL *, SSL_new, (SSL_CTX *context), (context))
ZORVANE_OPENSSL_ROW(void, SSL_free, (SSL *ssl), (ssl))
ZORVANE_OPENSSL_ROW(void, SSL_set_connect_state, (SSL *ssl), (ssl))
ZORVANE_OPENSSL_ROW(void, SSL_set_accept_state, (SSL *ssl), (ssl))
ZORVANE_OPENSSL_ROW(int, SSL_get_error, (const SSL *ssl, int result), (ssl, result))
ZORVANE_OPENSSL_ROW(int, SSL_get_shutdown, (const SSL *ssl), (ssl))
ZORVANE_OPENSSL_ROW(int, SSL_get_read_ahead, (const SSL *ssl), (ssl))
ZORVANE_OPENSSL_ROW(int, SSL_pending, (const SSL *ssl), (ssl))
ZORVANE_OPENSSL_ROW(int, SSL_has_pending, (const SSL *ssl), (ssl))
ZORVANE_OPENSSL_ROW(int, SSL_set_fd, (SSL *ssl, int fd), (ssl, fd))
ZORVANE_OPENSSL_ROW(SSL_CTX *, SSL_set_SSL_CTX, (SSL *ssl, SSL_CTX *context), (ssl, context))
ZORVANE_OPENSSL_ROW(long, SSL_ctrl, (SSL *ssl, int command, long number, void *pointer), (ssl, command, number, pointer))
ZORVANE_OPENSSL_ROW(int, SSL_write, (SSL *ssl, const void *buffer, int size), (ssl, buffer, size))
ZORVANE_OPENSSL_ROW(void, SSL_set_read_ahead, (SSL *ssl, int yes), (ssl, yes))
ZORVANE_OPENSSL_ROW(int, SSL_do_handshake, (SSL *ssl), (ssl))
ZORVANE_OPENSSL_ROW(int, SSL_shutdown, (SSL *ssl), (ssl))
ZORVANE_OPENSSL_ROW(const char *, SSL_get_servername, (const SSL *ssl, int type), (ssl, type))
ZORVANE_OPENSSL_ROW(const char *, SSL_get_cipher_list, (const SSL *ssl, int priority), (ssl, priority))
ZORVANE_OPENSSL_ROW(const SSL_CIPHER *, SSL_get_current_cipher, (const SSL *ssl), (ssl))
ZORVANE_OPENSSL_ROW(long, SSL_get_verify_result, (const SSL *ssl), (ssl))
ZORVANE_OPENSSL_RENAMED(X509 *, SSL_get_peer_certificate, SSL_get1_peer_certificate, (const SSL *ssl), (ssl))
ZORVANE_OPENSSL_ROW(int, SSL_dane_enable, (SSL *ssl, const char *domain), (ssl, domain))
ZORVANE_OPENSSL_ROW(int, SSL_add1_host, (SSL *ssl, const char *host), (ssl, host))
ZORVANE_OPENSSL_ROW(int, SSL_dane_tlsa_add, (SSL *ssl, unsigned char usage, unsigned char selector, unsigned char matching, const unsigned char *data, size_t size), (ssl, usage, selector, matching, data, size))
ZORVANE_OPENSSL_ROW(unsigned long, SSL_dane_set_flags, (SSL *ssl, unsigned long flags), (ssl, flags))
ZORVANE_OPENSSL_ROW(void, SSL_set_verify, (SSL *ssl, int mode, SSL_verify_cb callback), (ssl, mode, callback))

// ciphers
ZORVANE_OPENSSL_ROW(const char *, SSL_CIPHER_get_name, (const SSL_CIPHER *cipher), (cipher))
ZORVANE_OPENSSL_ROW(const char *, SSL_CIPHER_get_version, (const SSL_CIPHER *cipher), (cipher))
ZORVANE_OPENSSL_ROW(int, SSL_CIPHER_get_bits, (const SSL_CIPHER *cipher, int *bits), (cipher, bits))
ZORVANE_OPENSSL_ROW(unsigned int, SSL_CIPHER_get_id, (const SSL_CIPHER *cipher), (cipher))
ZORVANE_OPENSSL_ROW(char *, SSL_CIPHER_description, (const SSL_CIPHER *cipher, char *buffer, int size), (cipher, buffer, size))

// certificates and names
ZORVANE_OPENSSL_ROW(const char *, X509_verify_cert_error_string, (long code), (code))
ZORVANE_OPENSSL_ROW(int, X509_check_private_key, (const X509 *certificate, const EVP_PKEY *key), (certificate, key))
ZORVANE_OPENSSL_ROW(int, X509_cmp, (const X509 *a, const X509 *b), (a, b))
ZORVANE_OPENSSL_ROW(X509 *, X509_dup, (X509 *certificate), (certificate))
ZORVANE_OPENSSL_ROW(X509_NAME *, X509_get_issuer_name, (const X509 *certificate), (certificate))
ZORVANE_OPENSSL_ROW(X509_NAME *, X509_get_subject_name, (const X509 *certificate), (certificate))
ZORVANE_OPENSSL_ROW(void *, X509_get_ext_d2i, (const X509 *certificate, int nid, int *critical, int *index), (certificate, nid, critical, index))
ZORVANE_OPENSSL_ROW(EVP_PKEY *, X509_get_pubkey, (X509 *certificate), (certificate))
ZORVANE_OPENSSL_ROW(void, X509_free, (X509 *certificate), (certificate))
ZORVANE_OPENSSL_ROW(int, X509_NAME_print_ex, (BIO *out, const X509_NAME *name, int indent, unsigned long flags), (out, name, indent, flags))
ZORVANE_OPENSSL_ROW(int, X509_NAME_cmp, (const X509_NAME *a, const X509_NAME *b), (a, b))
ZORVANE_OPENSSL_ROW(int, X509_NAME_get_index_by_NID, (X509_NAME *name, int nid, int last), (name, nid, last))
ZORVANE_OPENSSL_ROW(X509_NAME_ENTRY *, X509_NAME_get_entry, (const X509_NAME *name, int index), (name, index))
ZORVANE_OPENSSL_ROW(ASN1_STRING *, X509_NAME_ENTRY_get_data, (const X509_NAME_ENTRY *entry), (entry))
ZORVANE_OPENSSL_ROW(void, GENERAL_NAME_free, (GENERAL_NAME *name), (name))

// ASN.1
ZORVANE_OPENSSL_ROW(int, ASN1_TIME_print, (BIO *out, const ASN1_TIME *time), (out, time))
ZORVANE_OPENSSL_ROW(void, ASN1_BIT_STRING_free, (ASN1_BIT_STRING *bits), (bits))
ZORVANE_OPENSSL_ROW(int, ASN1_STRING_length, (const ASN1_STRING *text), (text))
ZORVANE_OPENSSL_ROW(int, ASN1_STRING_cmp, (const ASN1_STRING *a, const ASN1_STRING *b), (a, b))
ZORVANE_OPENSSL_ROW(int, ASN1_STRING_to_UTF8, (unsigned char **out, const ASN1_STRING *in), (out, in))

// buffers
ZORVANE_OPENSSL_ROW(BUF_MEM *, BUF_MEM_new, (), ())
ZORVANE_OPENSSL_ROW(void, BUF_MEM_free, (BUF_MEM *buffer), (buffer))

// big numbers and RSA signing
ZORVANE_OPENSSL_ROW(BIGNUM *, BN_new, (), ())
ZORVANE_OPENSSL_ROW(void, BN_clear_free, (BIGNUM *number), (number))
ZORVANE_OPENSSL_ROW(int, BN_set_word, (BIGNUM *number, unsigned long word), (number, word))
ZORVANE_OPENSSL_ROW(char *, BN_bn2dec, (const BIGNUM *number), (number))
ZORVANE_OPENSSL_ROW(int, BN_bn2bin, (const BIGNUM *number, unsigned char *to), (number, to))
ZORVANE_OPENSSL_ROW(BIGNUM *, BN_bin2bn, (const unsigned char *data, int length, BIGNUM *number), (data, length, number))
ZORVANE_OPENSSL_ROW(int, BN_num_bits, (const BIGNUM *number), (number))
ZORVANE_OPENSSL_ROW(BIGNUM *, BN_dup, (const BIGNUM *number), (number))
ZORVANE_OPENSSL_ROW(int, RSA_sign, (int type, const unsigned char *digest, unsigned int length, unsigned char *signature, unsigned int *signaturelength, RSA *rsa), (type, digest, length, signature, signaturelength, rsa))

// object identifiers
ZORVANE_OPENSSL_ROW(int, OBJ_obj2nid, (const ASN1_OBJECT *object), (object))
ZORVANE_OPENSSL_ROW(int, OBJ_ln2nid, (const char *name), (name))
ZORVANE_OPENSSL_ROW(int, OBJ_sn2nid, (const char *name), (name))
ZORVANE_OPENSSL_ROW(ASN1_OBJECT *, OBJ_nid2obj, (int nid), (nid))
// clang-format on
