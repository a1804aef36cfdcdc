#include "openssl/library.h"

#include <cstdint>
#include <cstdlib>

#include "dynamic/function.h"
#include "dynamic/lasting.h"
#include "dynamic/optional_function.h"

namespace Zorvane::OpenSSL {

const char *const versions[] = {
    "libssl.so",        "libssl.so.3",      "libssl.so.1",      "libssl.so.1.1",    "libssl.so.1.1.1s",
    "libssl.so.1.1.1r", "libssl.so.1.1.1q", "libssl.so.1.1.1p", "libssl.so.1.1.1o", "libssl.so.1.1.1n",
    "libssl.so.1.1.1m", "libssl.so.1.1.1l", "libssl.so.1.1.1k", "libssl.so.1.1.1j", "libssl.so.1.1.1i",
    "libssl.so.1.1.1h", "libssl.so.1.1.1g", "libssl.so.1.1.1f", "libssl.so.1.1.1e", "libssl.so.1.1.1d",
    "libssl.so.1.1.1c", "libssl.so.1.1.1b", "libssl.so.1.1.1a", "libssl.so.1.1.1",  "libssl.so.1.1.0l",
    "libssl.so.1.1.0k", "libssl.so.1.1.0j", "libssl.so.1.1.0i", "libssl.so.1.1.0h", "libssl.so.1.1.0g",
    "libssl.so.1.1.0f", "libssl.so.1.1.0e", "libssl.so.1.1.0d", "libssl.so.1.1.0c", "libssl.so.1.1.0b",
    "libssl.so.1.1.0a", "libssl.so.1.1.0",  "libssl.so.1.0.2t", "libssl.so.1.0.2s", "libssl.so.1.0.2r",
    "libssl.so.1.0.2q", "libssl.so.1.0.2p", "libssl.so.1.0.2o", "libssl.so.1.0.2n", "libssl.so.1.0.2m",
    "libssl.so.1.0.2l", "libssl.so.1.0.2k", "libssl.so.1.0.2j", "libssl.so.1.0.2i", "libssl.so.1.0.2h",
    "libssl.so.1.0.2g", "libssl.so.1.0.2f", "libssl.so.1.0.2e", "libssl.so.1.0.2d", "libssl.so.1.0.2c",
    "libssl.so.1.0.2b", "libssl.so.1.0.2a", "libssl.so.1.0.2",  "libssl.so.1.0.1w", "libssl.so.1.0.1v",
    "libssl.so.1.0.1u", "libssl.so.1.0.1t", "libssl.so.1.0.1s", "libssl.so.1.0.1r", "libssl.so.1.0.1q",
    "libssl.so.1.0.1p", "libssl.so.1.0.1o", "libssl.so.1.0.1n", "libssl.so.1.0.1m", "libssl.so.1.0.1l",
    "libssl.so.1.0.1k", "libssl.so.1.0.1j", "libssl.so.1.0.1i", "libssl.so.1.0.1h", "libssl.so.1.0.1g",
    "libssl.so.1.0.1f", "libssl.so.1.0.1e", "libssl.so.1.0.1",  "libssl.so.1.0.0",  nullptr};

namespace {

using LockingCallback = void (*)(int mode, int n, const char *file, int line);

/** the lowest bit of a locking request: lock rather than unlock */
constexpr int lockRequest = 1;

/** CONF_modules_unload(1): unload every module, also the built-in ones */
constexpr int unloadAll = 1;

/** OPENSSL_INIT_NO_ATEXIT: OpenSSL registers no exit handler of its own */
constexpr uint64_t initNoAtExit = 0x00080000;

}

Library::Library()
{
    // OpenSSL already in the process is used as it is
    if (!valid() || !Dynamic::OptionalFunction<void()>(*this, "BIO_new").valid()) open(versions);
    if (valid()) setup();
}

void Library::setup()
{
    // OpenSSL 1.1 and later free their state in an exit handler registered
    // on their first use, so before any static made earlier is destroyed: a
    // log's last pass or a static freeing an OpenSSL object at exit would
    // call into freed state. Asked before any other call, they leave their
    // state to the end of the process.
    Dynamic::OptionalFunction<int(uint64_t, const void *)> initCrypto(*this, "OPENSSL_init_crypto");
    if (initCrypto.valid()) initCrypto(initNoAtExit, nullptr);

    Dynamic::OptionalFunction<void(LockingCallback)> setLocking(*this, "CRYPTO_set_locking_callback");
    Dynamic::OptionalFunction<void()> addAllDigests(*this, "OpenSSL_add_all_digests");
    Dynamic::OptionalFunction<int()> libraryInit(*this, "SSL_library_init");
    Dynamic::OptionalFunction<void()> loadErrorStrings(*this, "SSL_load_error_strings");
    Dynamic::OptionalFunction<LockingCallback()> getLocking(*this, "CRYPTO_get_locking_callback");
    Dynamic::OptionalFunction<int()> numLocks(*this, "CRYPTO_num_locks");

    // 1.1 and later have no locking callback, and 1.1's compatibility
    // exports come with the new method names
    if (!setLocking.valid()) return;
    if (Dynamic::OptionalFunction<const void *()>(*this, "TLS_client_method").valid()) return;

    _legacy = true;
    addAllDigests();
    libraryInit();
    loadErrorStrings();
    // the library object is never destroyed: a 1.0 library that we opened
    // is cleaned up by an exit handler instead
    if (named()) std::atexit(cleanupAtExit);

    // somebody else's callback stays in charge of the locks
    if (getLocking() != nullptr) return;
    setLocking(do_lock);
    _locks = std::vector<std::mutex>(numLocks());
}

void Library::cleanup() noexcept
{
    try {
        Dynamic::Function<void()> modulesFree(*this, "CONF_modules_free");
        Dynamic::Function<void()> engineCleanup(*this, "ENGINE_cleanup");
        Dynamic::Function<void(int)> modulesUnload(*this, "CONF_modules_unload");
        Dynamic::Function<void()> evpCleanup(*this, "EVP_cleanup");
        Dynamic::Function<void()> exDataCleanup(*this, "CRYPTO_cleanup_all_ex_data");
        Dynamic::Function<void()> freeStrings(*this, "ERR_free_strings");
        Dynamic::Function<LockingCallback()> getLocking(*this, "CRYPTO_get_locking_callback");
        Dynamic::Function<void(LockingCallback)> setLocking(*this, "CRYPTO_set_locking_callback");

        if (getLocking() == do_lock) setLocking(nullptr);
        modulesFree();
        engineCleanup();
        modulesUnload(unloadAll);
        evpCleanup();
        exDataCleanup();
        freeStrings();
    } catch (...) {
        // a library without its clean-up functions is left as it is: the
        // process is exiting anyway
    }
}

void Library::cleanupAtExit() { library().cleanup(); }

Library::~Library() = default;

Library &library()
{
    // never destroyed, like the bindings made from it: wrappers may still be
    // called by statics destroyed at exit
    static Library &library = Dynamic::lasting<Library>();
    return library;
}

void do_lock(int mode, int n, const char *, int)
{
    auto &mutex = library().lock(n);
    if (mode & lockRequest) mutex.lock();
    else mutex.unlock();
}

}
