#pragma once
#include <cstddef>

// The OpenSSL types the transport uses, declared as OpenSSL declares them,
// so that this client needs no OpenSSL headers to build.
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_method_st SSL_METHOD;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct X509_VERIFY_PARAM_st X509_VERIFY_PARAM;

namespace AMQP {

/**
 *  Hands the client the dlopen handle of the OpenSSL library (libssl) to
 *  bind its TLS functions from, for example the handle of the toolkit's
 *  run-time OpenSSL binding. Call it before the first "amqps://"
 *  connection: a function bound already is not bound again. Without a
 *  handle the functions are looked up in the process's global scope (a
 *  program linked with libssl). The handle must stay open for the rest of
 *  the process.
 */
void openssl(void *handle);

/**
 *  The OpenSSL functions of the TLS transport, each bound by name on its
 *  first call (thread-safe) from the handle given to openssl(), else from
 *  the process's global scope. A call of a function whose name was not
 *  found throws MissingFunction (a std::bad_function_call); the transport
 *  checks missing() before it connects, so that it never meets one.
 */
namespace OpenSSL {

// OpenSSL's constant values, as the functions below take and give them.
constexpr int ctrlMode = 33;                    // SSL_CTRL_MODE
constexpr long modeAcceptMovingWriteBuffer = 2; // SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER
constexpr int ctrlSetTlsextHostname = 55;       // SSL_CTRL_SET_TLSEXT_HOSTNAME
constexpr long nametypeHostName = 0;            // TLSEXT_NAMETYPE_host_name
constexpr int verifyNone = 0;                   // SSL_VERIFY_NONE
constexpr int verifyPeer = 1;                   // SSL_VERIFY_PEER
constexpr long verifyOk = 0;                    // X509_V_OK
constexpr int errorNone = 0;                    // SSL_ERROR_NONE
constexpr int errorSsl = 1;                     // SSL_ERROR_SSL
constexpr int errorWantRead = 2;                // SSL_ERROR_WANT_READ
constexpr int errorWantWrite = 3;               // SSL_ERROR_WANT_WRITE
constexpr int errorSyscall = 5;                 // SSL_ERROR_SYSCALL

using VerifyCallback = int (*)(int, X509_STORE_CTX *);
using PrintCallback = int (*)(const char *text, size_t length, void *data);

/** whether "SSL_CTX_new" can be bound: some OpenSSL is there at all */
bool valid();

/**
 *  The name of the first function the transport needs that cannot be
 *  bound, null when all can. Binds them all.
 */
const char *missing();

/** "TLS_client_method", or "SSLv23_client_method" of an older OpenSSL */
const SSL_METHOD *TLS_client_method();

SSL_CTX *SSL_CTX_new(const SSL_METHOD *method);
void SSL_CTX_free(SSL_CTX *context);
long SSL_CTX_ctrl(SSL_CTX *context, int command, long value, void *pointer);
int SSL_CTX_set_default_verify_paths(SSL_CTX *context);
int SSL_CTX_load_verify_locations(SSL_CTX *context, const char *file, const char *directory);
void SSL_CTX_set_verify(SSL_CTX *context, int mode, VerifyCallback callback);

SSL *SSL_new(SSL_CTX *context);
void SSL_free(SSL *ssl);
int SSL_up_ref(SSL *ssl);
int SSL_set_fd(SSL *ssl, int descriptor);
void SSL_set_connect_state(SSL *ssl);
long SSL_ctrl(SSL *ssl, int command, long value, void *pointer);
int SSL_set1_host(SSL *ssl, const char *hostname);
X509_VERIFY_PARAM *SSL_get0_param(SSL *ssl);
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM *parameters, const char *address);
int SSL_do_handshake(SSL *ssl);
long SSL_get_verify_result(const SSL *ssl);
const char *X509_verify_cert_error_string(long result);

int SSL_read(SSL *ssl, void *buffer, int size);
int SSL_write(SSL *ssl, const void *buffer, int size);
int SSL_pending(const SSL *ssl);
int SSL_get_error(const SSL *ssl, int result);
int SSL_shutdown(SSL *ssl);
int SSL_get_shutdown(const SSL *ssl);
int SSL_use_certificate_file(SSL *ssl, const char *file, int type);

void ERR_clear_error();
void ERR_print_errors_cb(PrintCallback callback, void *data);

}

}
