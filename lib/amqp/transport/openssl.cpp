/*
 * Binds the transport's OpenSSL functions at run time, each by name through dlsym on first use,
 * and forwards every call to its binding. openssl() stores the library handle in an atomic that
 * each binding reads once, when its function-local static is first initialised; a handle stored
 * later reaches only names not yet bound. valid() checks one name through a binding of its own.
 * missing() touches every binding the transport needs, so a connection can be refused before any
 * call would throw MissingFunction.
 */
#include "amqp/transport/openssl.h"

#include <atomic>

#include "amqp/transport/function.h"

namespace AMQP {

namespace {

// Null until openssl() stores a handle; Function then passes RTLD_DEFAULT to dlsym, searching the
// process's global scope.
std::atomic<void *> libraryHandle{nullptr};

}

// Only the store: nothing is bound here, and bindings already made keep the handle they read.
void openssl(void *handle) { libraryHandle.store(handle); }

namespace OpenSSL {

// Each BOUND(name, signature) defines name##Function(), the one binding of
// that OpenSSL function, and the wrappers below call through it.
#define BOUND(name, signature)                                                                                         \
    static const Function<signature> &name##Function()                                                                 \
    {                                                                                                                  \
        static const Function<signature> function(libraryHandle.load(), #name);                                        \
        return function;                                                                                               \
    }

// Each line gives a symbol name and the C signature its address is cast to; that signature has to
// match the library's own, as dlsym does no type check.
BOUND(TLS_client_method, const SSL_METHOD *())
BOUND(SSLv23_client_method, const SSL_METHOD *())
BOUND(SSL_CTX_new, SSL_CTX *(const SSL_METHOD *))
BOUND(SSL_CTX_free, void(SSL_CTX *))
BOUND(SSL_CTX_ctrl, long(SSL_CTX *, int, long, void *))
BOUND(SSL_CTX_set_default_verify_paths, int(SSL_CTX *))
BOUND(SSL_CTX_load_verify_locations, int(SSL_CTX *, const char *, const char *))
BOUND(SSL_CTX_set_verify, void(SSL_CTX *, int, VerifyCallback))
BOUND(SSL_new, SSL *(SSL_CTX *))
BOUND(SSL_free, void(SSL *))
BOUND(SSL_up_ref, int(SSL *))
BOUND(SSL_set_fd, int(SSL *, int))
BOUND(SSL_set_connect_state, void(SSL *))
BOUND(SSL_ctrl, long(SSL *, int, long, void *))
BOUND(SSL_set1_host, int(SSL *, const char *))
BOUND(SSL_get0_param, X509_VERIFY_PARAM *(SSL *))
BOUND(X509_VERIFY_PARAM_set1_ip_asc, int(X509_VERIFY_PARAM *, const char *))
BOUND(SSL_do_handshake, int(SSL *))
BOUND(SSL_get_verify_result, long(const SSL *))
BOUND(X509_verify_cert_error_string, const char *(long))
BOUND(SSL_read, int(SSL *, void *, int))
BOUND(SSL_write, int(SSL *, const void *, int))
BOUND(SSL_pending, int(const SSL *))
BOUND(SSL_get_error, int(const SSL *, int))
BOUND(SSL_shutdown, int(SSL *))
BOUND(SSL_get_shutdown, int(const SSL *))
BOUND(SSL_use_certificate_file, int(SSL *, const char *, int))
BOUND(ERR_clear_error, void())
BOUND(ERR_print_errors_cb, void(PrintCallback, void *))

#undef BOUND

// "SSL_CTX_new" bound apart from the wrapper's own binding, for the check.
static const Function<SSL_CTX *(const SSL_METHOD *)> &validFunction()
{
    // A second static for the same name: valid() resolves only this symbol and leaves every other
    // binding unmade until it is used.
    static const Function<SSL_CTX *(const SSL_METHOD *)> function(libraryHandle.load(), "SSL_CTX_new");
    return function;
}

// Calls no OpenSSL function; false means even the context constructor cannot be found.
bool valid() { return validFunction().valid(); }

// The name of the first function that was not found, null when all were.
template <typename... Functions> static const char *firstMissing(const Functions &...functions)
{
    // Assignment binds loosest and || binds before ?:, so each step keeps a name already found,
    // keeps null for a found function, or takes this function's name. Example: A found, B missing,
    // C missing gives null, then B's name, which then stays.
    const char *name = nullptr;
    ((name = name != nullptr || functions ? name : functions.name()), ...);
    return name;
}

const char *missing()
{
    // Either method function is enough, as TLS_client_method() falls back to the older one; only
    // when both are absent does the check fail, naming the newer one.
    if (!TLS_client_methodFunction() && !SSLv23_client_methodFunction()) return "TLS_client_method";
    // every function the transport calls; SSL_up_ref, SSL_get_shutdown and
    // SSL_use_certificate_file are offered but not used by it
    return firstMissing(SSL_CTX_newFunction(), SSL_CTX_freeFunction(), SSL_CTX_ctrlFunction(),
                        SSL_CTX_set_default_verify_pathsFunction(), SSL_CTX_load_verify_locationsFunction(),
                        SSL_CTX_set_verifyFunction(), SSL_newFunction(), SSL_freeFunction(), SSL_set_fdFunction(),
                        SSL_set_connect_stateFunction(), SSL_ctrlFunction(), SSL_set1_hostFunction(),
                        SSL_get0_paramFunction(), X509_VERIFY_PARAM_set1_ip_ascFunction(), SSL_do_handshakeFunction(),
                        SSL_get_verify_resultFunction(), X509_verify_cert_error_stringFunction(), SSL_readFunction(),
                        SSL_writeFunction(), SSL_pendingFunction(), SSL_get_errorFunction(), SSL_shutdownFunction(),
                        ERR_clear_errorFunction(), ERR_print_errors_cbFunction());
}

const SSL_METHOD *TLS_client_method()
{
    // The newer name is preferred when bound; otherwise the older one is called, which throws
    // MissingFunction if it is absent too.
    if (TLS_client_methodFunction()) return TLS_client_methodFunction()();
    return SSLv23_client_methodFunction()();
}

// These wrappers forward arguments and result unchanged; a name that was not found throws
// MissingFunction from Function's call operator.
SSL_CTX *SSL_CTX_new(const SSL_METHOD *method) { return SSL_CTX_newFunction()(method); }
void SSL_CTX_free(SSL_CTX *context) { SSL_CTX_freeFunction()(context); }
long SSL_CTX_ctrl(SSL_CTX *context, int command, long value, void *pointer)
{
    return SSL_CTX_ctrlFunction()(context, command, value, pointer);
}
int SSL_CTX_set_default_verify_paths(SSL_CTX *context) { return SSL_CTX_set_default_verify_pathsFunction()(context); }
int SSL_CTX_load_verify_locations(SSL_CTX *context, const char *file, const char *directory)
{
    return SSL_CTX_load_verify_locationsFunction()(context, file, directory);
}
void SSL_CTX_set_verify(SSL_CTX *context, int mode, VerifyCallback callback)
{
    SSL_CTX_set_verifyFunction()(context, mode, callback);
}

SSL *SSL_new(SSL_CTX *context) { return SSL_newFunction()(context); }
void SSL_free(SSL *ssl) { SSL_freeFunction()(ssl); }
// The one wrapper that does not throw for a missing name: it returns 0, OpenSSL's failure value
// for this call.
int SSL_up_ref(SSL *ssl) { return SSL_up_refFunction() ? SSL_up_refFunction()(ssl) : 0; }
int SSL_set_fd(SSL *ssl, int descriptor) { return SSL_set_fdFunction()(ssl, descriptor); }
void SSL_set_connect_state(SSL *ssl) { SSL_set_connect_stateFunction()(ssl); }
long SSL_ctrl(SSL *ssl, int command, long value, void *pointer)
{
    return SSL_ctrlFunction()(ssl, command, value, pointer);
}
int SSL_set1_host(SSL *ssl, const char *hostname) { return SSL_set1_hostFunction()(ssl, hostname); }
X509_VERIFY_PARAM *SSL_get0_param(SSL *ssl) { return SSL_get0_paramFunction()(ssl); }
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM *parameters, const char *address)
{
    return X509_VERIFY_PARAM_set1_ip_ascFunction()(parameters, address);
}
int SSL_do_handshake(SSL *ssl) { return SSL_do_handshakeFunction()(ssl); }
long SSL_get_verify_result(const SSL *ssl) { return SSL_get_verify_resultFunction()(ssl); }
const char *X509_verify_cert_error_string(long result) { return X509_verify_cert_error_stringFunction()(result); }

int SSL_read(SSL *ssl, void *buffer, int size) { return SSL_readFunction()(ssl, buffer, size); }
int SSL_write(SSL *ssl, const void *buffer, int size) { return SSL_writeFunction()(ssl, buffer, size); }
int SSL_pending(const SSL *ssl) { return SSL_pendingFunction()(ssl); }
int SSL_get_error(const SSL *ssl, int result) { return SSL_get_errorFunction()(ssl, result); }
int SSL_shutdown(SSL *ssl) { return SSL_shutdownFunction()(ssl); }
int SSL_get_shutdown(const SSL *ssl) { return SSL_get_shutdownFunction()(ssl); }
int SSL_use_certificate_file(SSL *ssl, const char *file, int type)
{
    return SSL_use_certificate_fileFunction()(ssl, file, type);
}

// Like the rest, these bind on first use; missing() binds both ahead of any connection.
void ERR_clear_error() { ERR_clear_errorFunction()(); }
void ERR_print_errors_cb(PrintCallback callback, void *data) { ERR_print_errors_cbFunction()(callback, data); }

}

}
