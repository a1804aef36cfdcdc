#include "failing_openssl.h"

#include <dlfcn.h>

namespace FailingOpenSSL {

std::atomic<bool> noDigestContext{false};
std::atomic<bool> noSslContext{false};
std::atomic<bool> noKey{false};
std::atomic<bool> noBio{false};

}

namespace {

template <typename Signature> Signature *real(const char *name)
{
    return reinterpret_cast<Signature *>(dlsym(RTLD_NEXT, name));
}

}

// OpenSSL's own declarations are left out on purpose: these replace them
extern "C" {

unsigned long OpenSSL_version_num();
int OPENSSL_init_ssl(unsigned long long options, const void *settings);

void *EVP_MD_CTX_new()
{
    if (FailingOpenSSL::noDigestContext) return nullptr;
    static auto *function = real<void *()>("EVP_MD_CTX_new");
    return function();
}

void *EVP_PKEY_new()
{
    if (FailingOpenSSL::noKey) return nullptr;
    static auto *function = real<void *()>("EVP_PKEY_new");
    return function();
}

void *BIO_new(const void *method)
{
    if (FailingOpenSSL::noBio) return nullptr;
    static auto *function = real<void *(const void *)>("BIO_new");
    return function(method);
}

void *SSL_CTX_new(const void *method)
{
    if (FailingOpenSSL::noSslContext) return nullptr;
    static auto *function = real<void *(const void *)>("SSL_CTX_new");
    return function(method);
}
}

bool FailingOpenSSL::linked()
{
    // a reference into libcrypto and libssl each, so that the linker keeps both
    return OpenSSL_version_num() != 0 && OPENSSL_init_ssl(0, nullptr) == 1;
}
