/*
 * Implements the wrappers of functions.h by binding each OpenSSL symbol through library() on first
 * use and keeping it in a function-local static reference from Dynamic::lasting, so later calls go
 * straight to the bound function. library().legacy() decides, per wrapper, whether the OpenSSL 1.0
 * name or the later one is bound. Where 1.0 has no function at all, the Legacy helpers read its
 * structure layouts directly. Optional bindings let a wrapper answer without the function instead
 * of throwing. Because a static whose initializer throws does not count as initialized, a missing
 * symbol is looked up again on the next call.
 */
#include "openssl/functions.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <valgrind/memcheck.h>

#include "dynamic/function.h"
#include "dynamic/lasting.h"
#include "dynamic/optional_function.h"
#include "openssl/library.h"

namespace Zorvane::OpenSSL {

using Dynamic::Function;
using Dynamic::OptionalFunction;

namespace {

/**
 *  Layouts of OpenSSL 1.0 structures, read only where OpenSSL 1.0 lacks the
 *  function that later generations offer. Every read is behind the 1.0 flag:
 *  the structures of later generations are opaque and laid out otherwise.
 */
namespace Legacy {

/** EVP_PKEY: type, save_type, references */
constexpr std::size_t keyReferences = 2 * sizeof(int);
/** X509: cert_info, sig_alg, signature, valid, references */
constexpr std::size_t certificateReferences = 3 * sizeof(void *) + sizeof(int);
/** CRYPTO_LOCK_EVP_PKEY and CRYPTO_LOCK_X509 */
constexpr int keyLock = 10;
constexpr int certificateLock = 3;
/** the size of EVP_CIPHER_CTX */
constexpr std::size_t cipherContextSize = 168;
/** SSL_CTX: method, cipher_list */
constexpr std::size_t contextCiphers = 1;
/** X509_CINF: version, serialNumber, signature, issuer, validity */
constexpr std::size_t infoVersion = 0;
// Slot 4 because version, serialNumber, signature and issuer each take one pointer slot before
// validity.
constexpr std::size_t infoValidity = 4;
/** X509_VAL: notBefore, notAfter */
constexpr std::size_t validityNotBefore = 0;
constexpr std::size_t validityNotAfter = 1;

/** the n-th pointer-sized member of a structure */
template <typename Result> Result member(const void *structure, std::size_t n)
{
    // Treats the structure as an array of pointers and returns slot n cast to Result, so n counts
    // pointer-sized slots, not bytes, unlike the byte offsets given to addReference.
    return static_cast<Result>(static_cast<void *const *>(structure)[n]);
}

/** X509's first member, its certificate information */
const void *certificateInfo(const X509 *certificate) { return member<const void *>(certificate, 0); }

ASN1_TIME *validityTime(const X509 *certificate, std::size_t which)
{
    // Follows the X509 to its X509_CINF, then to its X509_VAL at slot 4; which then picks slot 0
    // for notBefore or slot 1 for notAfter.
    auto validity = member<const void *>(certificateInfo(certificate), infoValidity);
    return member<ASN1_TIME *>(validity, which);
}

/** raises a 1.0 reference count under OpenSSL's lock: 1 unless the count is now 1 */
int addReference(const char *name, void *object, std::size_t offset, int lockType)
{
    // without the 1.0 layout there is no count to raise
    if (!library().legacy()) throw std::runtime_error(std::string("Method ") + name + " not found ");
    // Bound only after the legacy check, so a later library is never asked for CRYPTO_add_lock.
    static const auto &add_lock =
        Dynamic::lasting<const Function<int(int *, int, int, const char *, int)>>(library(), "CRYPTO_add_lock");
    // The offset is in bytes: with 4-byte int and 8-byte pointers, keyReferences is 8 and
    // certificateReferences is 3*8+4 = 28.
    auto count = reinterpret_cast<int *>(static_cast<char *>(object) + offset);
    // CRYPTO_add_lock returns the new count: a count raised from 1 to 2 yields 1, and only a new
    // count of exactly 1, raised from 0, yields 0.
    return add_lock(count, 1, lockType, __FILE__, __LINE__) != 1 ? 1 : 0;
}

}

/** OpenSSL's command of SSL_CTX_ctrl that adds options */
constexpr int ctrlOptions = 32;

/** the stack function of an operation, by generation */
const char *stackName(const char *legacy, const char *modern) { return library().legacy() ? legacy : modern; }

}

bool valid() { return library().valid(); }

void *handle() { return library().handle(); }

// Not kept in a static, so each call asks the library again, and absence shows as valid() being
// false.
bool supportsDane() { return OptionalFunction<int(SSL_CTX *)>(library(), "SSL_CTX_dane_enable").valid(); }

// Expanded once per ZORVANE_OPENSSL_ROW entry of rows.h into a wrapper that binds the symbol
// spelled like the wrapper, through the stringized name, and forwards its arguments unchanged.
#define ZORVANE_OPENSSL_ROW(result, name, parameters, arguments)                                                       \
    result name parameters                                                                                             \
    {                                                                                                                  \
        static const auto &func = Dynamic::lasting<const Function<result parameters>>(library(), #name);               \
        return func arguments;                                                                                         \
    }
// The first name is bound as optional and used when present; otherwise the modern name is bound as
// required, so only a library lacking both names throws.
#define ZORVANE_OPENSSL_RENAMED(result, name, modern, parameters, arguments)                                           \
    result name parameters                                                                                             \
    {                                                                                                                  \
        static const auto &func = Dynamic::lasting<const OptionalFunction<result parameters>>(library(), #name);       \
        if (func.valid()) return func arguments;                                                                       \
        static const auto &fallback = Dynamic::lasting<const Function<result parameters>>(library(), #modern);         \
        return fallback arguments;                                                                                     \
    }
#include "openssl/rows.h"
#undef ZORVANE_OPENSSL_ROW
#undef ZORVANE_OPENSSL_RENAMED

int SSL_CTX_set_security_level(SSL_CTX *context, int level)
{
    // OpenSSL's function returns nothing: a call that happened succeeded
    static const auto &func =
        Dynamic::lasting<const OptionalFunction<void(SSL_CTX *, int)>>(library(), "SSL_CTX_set_security_level");
    if (!func.valid()) return -1;
    func(context, level);
    return 1;
}

int SSL_CTX_set_ciphersuites(SSL_CTX *context, const char *list)
{
    static const auto &func =
        Dynamic::lasting<const OptionalFunction<int(SSL_CTX *, const char *)>>(library(), "SSL_CTX_set_ciphersuites");
    // 0 is also what OpenSSL's own function returns when it refuses a list, so callers treat a
    // library without TLS 1.3 suites like a refused list.
    return func.valid() ? func(context, list) : 0;
}

OPENSSL_STACK *SSL_CTX_get_ciphers(const SSL_CTX *context)
{
    static const auto &func =
        Dynamic::lasting<const OptionalFunction<OPENSSL_STACK *(const SSL_CTX *)>>(library(), "SSL_CTX_get_ciphers");
    if (func.valid()) return func(context);
    // Only the 1.0 layout is read by hand: a later library without the function, or a null
    // context, yields null; in 1.0 the stack sits in SSL_CTX slot 1, after method.
    if (context == nullptr || !library().legacy()) return nullptr;
    return Legacy::member<OPENSSL_STACK *>(context, Legacy::contextCiphers);
}

const char *OpenSSL_version(int type)
{
    // The generation is checked once, when the static is first bound, so the chosen name stays
    // fixed for the life of the process; the same holds for every wrapper below that picks a name
    // this way.
    static const auto &func = Dynamic::lasting<const Function<const char *(int)>>(
        library(), library().legacy() ? "SSLeay_version" : "OpenSSL_version");
    return func(type);
}

int EVP_PKEY_up_ref(EVP_PKEY *key)
{
    static const auto &up_ref = Dynamic::lasting<const OptionalFunction<int(EVP_PKEY *)>>(library(), "EVP_PKEY_up_ref");
    if (up_ref.valid()) return up_ref(key);
    // Reached only without EVP_PKEY_up_ref; addReference throws unless the library has the 1.0
    // layout.
    return Legacy::addReference("EVP_PKEY_up_ref", key, Legacy::keyReferences, Legacy::keyLock);
}

int X509_up_ref(X509 *certificate)
{
    static const auto &up_ref = Dynamic::lasting<const OptionalFunction<int(X509 *)>>(library(), "X509_up_ref");
    if (up_ref.valid()) return up_ref(certificate);
    return Legacy::addReference("X509_up_ref", certificate, Legacy::certificateReferences, Legacy::certificateLock);
}

EVP_MD_CTX *EVP_MD_CTX_new()
{
    static const auto &func = Dynamic::lasting<const Function<EVP_MD_CTX *()>>(
        library(), library().legacy() ? "EVP_MD_CTX_create" : "EVP_MD_CTX_new");
    return func();
}

void EVP_MD_CTX_free(EVP_MD_CTX *context)
{
    static const auto &func = Dynamic::lasting<const Function<void(EVP_MD_CTX *)>>(
        library(), library().legacy() ? "EVP_MD_CTX_destroy" : "EVP_MD_CTX_free");
    func(context);
}

EVP_CIPHER_CTX *EVP_CIPHER_CTX_new()
{
    // Bound as optional, so a library without the chosen name falls through to the hand-built
    // context below instead of throwing here.
    static const auto &func = Dynamic::lasting<const OptionalFunction<EVP_CIPHER_CTX *()>>(
        library(), library().legacy() ? "EVP_CIPHER_CTX_create" : "EVP_CIPHER_CTX_new");
    if (func.valid()) return func();
    if (!library().legacy()) throw std::runtime_error("Method EVP_CIPHER_CTX_new not found ");
    static const auto &init =
        Dynamic::lasting<const Function<void(EVP_CIPHER_CTX *)>>(library(), "EVP_CIPHER_CTX_init");
    // Allocates the 1.0 structure size given in Legacy and runs EVP_CIPHER_CTX_init on it; a
    // failed malloc returns null without calling init.
    auto context = static_cast<EVP_CIPHER_CTX *>(std::malloc(Legacy::cipherContextSize));
    if (context != nullptr) init(context);
    return context;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX *context)
{
    static const auto &func = Dynamic::lasting<const OptionalFunction<void(EVP_CIPHER_CTX *)>>(
        library(), library().legacy() ? "EVP_CIPHER_CTX_destroy" : "EVP_CIPHER_CTX_free");
    if (func.valid()) return func(context);
    if (!library().legacy()) throw std::runtime_error("Method EVP_CIPHER_CTX_free not found ");
    static const auto &cleanup =
        Dynamic::lasting<const Function<int(EVP_CIPHER_CTX *)>>(library(), "EVP_CIPHER_CTX_cleanup");
    // Checked after the cleanup function is bound, so under 1.0 a null context calls neither
    // cleanup nor free.
    if (context == nullptr) return;
    // cleanup reads the context, so it has to run before the block from std::malloc in
    // EVP_CIPHER_CTX_new is released.
    cleanup(context);
    std::free(context);
}

const SSL_METHOD *TLS_client_method()
{
    // The SSLv23 methods are 1.0's version-flexible methods, the role the TLS_ methods fill in
    // later generations.
    static const auto &func = Dynamic::lasting<const Function<const SSL_METHOD *()>>(
        library(), library().legacy() ? "SSLv23_client_method" : "TLS_client_method");
    return func();
}

const SSL_METHOD *TLS_server_method()
{
    static const auto &func = Dynamic::lasting<const Function<const SSL_METHOD *()>>(
        library(), library().legacy() ? "SSLv23_server_method" : "TLS_server_method");
    return func();
}

long SSL_CTX_set_options(SSL_CTX *context, long options)
{
    // OpenSSL 1.0 has it only as a macro over SSL_CTX_ctrl
    if (library().legacy()) return SSL_CTX_ctrl(context, ctrlOptions, options, nullptr);
    static const auto &func = Dynamic::lasting<const Function<long(SSL_CTX *, long)>>(library(), "SSL_CTX_set_options");
    return func(context, options);
}

void CRYPTO_free(void *pointer)
{
    // 1.0's CRYPTO_free takes only the pointer, while later ones also take a file and line, so the
    // same symbol is bound with two signatures in separate statics and only the one for the
    // running generation is ever bound.
    if (library().legacy()) {
        static const auto &func = Dynamic::lasting<const Function<void(void *)>>(library(), "CRYPTO_free");
        return func(pointer);
    }
    static const auto &func =
        Dynamic::lasting<const Function<void(void *, const char *, int)>>(library(), "CRYPTO_free");
    func(pointer, __FILE__, __LINE__);
}

long X509_version(const X509 *certificate)
{
    if (library().legacy()) {
        static const auto &func =
            Dynamic::lasting<const Function<long(const ASN1_INTEGER *)>>(library(), "ASN1_INTEGER_get");
        // 1.0 keeps the version as an ASN1_INTEGER at slot 0 of X509_CINF; ASN1_INTEGER_get turns
        // it into a long.
        return func(Legacy::member<const ASN1_INTEGER *>(Legacy::certificateInfo(certificate), Legacy::infoVersion));
    }
    static const auto &func = Dynamic::lasting<const Function<long(const X509 *)>>(library(), "X509_get_version");
    return func(certificate);
}

ASN1_TIME *X509_get_notBefore_(X509 *certificate)
{
    // Under 1.0 the time pointer is read straight from the structure, so it is the certificate's
    // own object, as X509_getm_notBefore returns it.
    if (library().legacy()) return Legacy::validityTime(certificate, Legacy::validityNotBefore);
    static const auto &func =
        Dynamic::lasting<const Function<ASN1_TIME *(const X509 *)>>(library(), "X509_getm_notBefore");
    return func(certificate);
}

ASN1_TIME *X509_get_notAfter_(X509 *certificate)
{
    if (library().legacy()) return Legacy::validityTime(certificate, Legacy::validityNotAfter);
    static const auto &func =
        Dynamic::lasting<const Function<ASN1_TIME *(const X509 *)>>(library(), "X509_getm_notAfter");
    return func(certificate);
}

BIO *BIO_new_mem_buf(void *buffer, int length)
{
    // The binding takes const void *, and the void * argument converts to it implicitly; the const
    // bindings below work the same way.
    static const auto &func = Dynamic::lasting<const Function<BIO *(const void *, int)>>(library(), "BIO_new_mem_buf");
    return func(buffer, length);
}

int BIO_test_flags(BIO *bio, int flags)
{
    static const auto &func = Dynamic::lasting<const Function<int(const BIO *, int)>>(library(), "BIO_test_flags");
    return func(bio, flags);
}

int RSA_private_decrypt(int length, unsigned char *from, unsigned char *to, RSA *rsa, int padding)
{
    static const auto &func =
        Dynamic::lasting<const Function<int(int, const unsigned char *, unsigned char *, RSA *, int)>>(
            library(), "RSA_private_decrypt");
    return func(length, from, to, rsa, padding);
}

int ECDH_compute_key(void *out, size_t outlength, const EC_POINT *peer, EC_KEY *key, ecdh_kdf kdf)
{
    static const auto &func =
        Dynamic::lasting<const Function<int(void *, size_t, const EC_POINT *, const EC_KEY *, ecdh_kdf)>>(
            library(), "ECDH_compute_key");
    return func(out, outlength, peer, key, kdf);
}

void SSL_set_hostflags(SSL *ssl, unsigned long flags)
{
    static const auto &func =
        Dynamic::lasting<const Function<void(SSL *, unsigned int)>>(library(), "SSL_set_hostflags");
    // The library takes unsigned int, so the unsigned long flags are narrowed to it here.
    func(ssl, static_cast<unsigned int>(flags));
}

unsigned long BUF_MEM_grow(BUF_MEM *buffer, int length)
{
    static const auto &func =
        Dynamic::lasting<const Function<unsigned long(BUF_MEM *, unsigned long)>>(library(), "BUF_MEM_grow");
    // The int length widens to the library's unsigned long parameter.
    return func(buffer, static_cast<unsigned long>(length));
}

int SSL_read(SSL *ssl, void *buffer, int size)
{
    static const auto &func = Dynamic::lasting<const Function<int(SSL *, void *, int)>>(library(), "SSL_read");
    // Only a positive result is a byte count; 0 and negative results mark nothing for memcheck.
    int result = func(ssl, buffer, size);
    // memcheck cannot see what OpenSSL's assembly wrote into the buffer
    if (result > 0) VALGRIND_MAKE_MEM_DEFINED(buffer, result);
    return result;
}

// Defines stack_<op> bound to "sk_<op>" under 1.0 or "OPENSSL_sk_<op>" otherwise; for op num that
// is sk_num or OPENSSL_sk_num, chosen once at first binding.
#define ZORVANE_OPENSSL_STACK(result, op, parameters, arguments)                                                       \
    result stack_##op parameters                                                                                       \
    {                                                                                                                  \
        static const auto &func =                                                                                      \
            Dynamic::lasting<const Function<result parameters>>(library(), stackName("sk_" #op, "OPENSSL_sk_" #op));   \
        return func arguments;                                                                                         \
    }

// Each row expands to one stack_ wrapper whose parameters and arguments pass through unchanged.
ZORVANE_OPENSSL_STACK(int, num, (const OPENSSL_STACK *stack), (stack))
ZORVANE_OPENSSL_STACK(int, is_sorted, (const OPENSSL_STACK *stack), (stack))
ZORVANE_OPENSSL_STACK(void *, value, (const OPENSSL_STACK *stack, int index), (stack, index))
ZORVANE_OPENSSL_STACK(void *, set, (OPENSSL_STACK * stack, int index, void *data), (stack, index, data))
ZORVANE_OPENSSL_STACK(OPENSSL_STACK *, new, (stack_compare compare), (compare))
ZORVANE_OPENSSL_STACK(OPENSSL_STACK *, new_null, (), ())
ZORVANE_OPENSSL_STACK(void, free, (OPENSSL_STACK * stack), (stack))
ZORVANE_OPENSSL_STACK(void, zero, (OPENSSL_STACK * stack), (stack))
ZORVANE_OPENSSL_STACK(void, sort, (OPENSSL_STACK * stack), (stack))
ZORVANE_OPENSSL_STACK(void, pop_free, (OPENSSL_STACK * stack, stack_release release), (stack, release))
ZORVANE_OPENSSL_STACK(int, insert, (OPENSSL_STACK * stack, void *data, int index), (stack, data, index))
ZORVANE_OPENSSL_STACK(void *, delete, (OPENSSL_STACK * stack, int index), (stack, index))
ZORVANE_OPENSSL_STACK(void *, delete_ptr, (OPENSSL_STACK * stack, void *data), (stack, data))
ZORVANE_OPENSSL_STACK(int, find, (OPENSSL_STACK * stack, void *data), (stack, data))
ZORVANE_OPENSSL_STACK(int, find_ex, (OPENSSL_STACK * stack, void *data), (stack, data))
ZORVANE_OPENSSL_STACK(int, push, (OPENSSL_STACK * stack, void *data), (stack, data))
ZORVANE_OPENSSL_STACK(int, unshift, (OPENSSL_STACK * stack, void *data), (stack, data))
ZORVANE_OPENSSL_STACK(void *, shift, (OPENSSL_STACK * stack), (stack))
ZORVANE_OPENSSL_STACK(void *, pop, (OPENSSL_STACK * stack), (stack))
ZORVANE_OPENSSL_STACK(stack_compare, set_cmp_func, (OPENSSL_STACK * stack, stack_compare compare), (stack, compare))
ZORVANE_OPENSSL_STACK(OPENSSL_STACK *, dup, (OPENSSL_STACK * stack), (stack))

#undef ZORVANE_OPENSSL_STACK

}
