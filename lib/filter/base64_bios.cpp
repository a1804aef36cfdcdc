#include "filter/base64_bios.h"

#include <new>

#include "openssl/functions.h"

namespace Zorvane::Filter {

namespace {

// OpenSSL's constants, named here because its headers are not included
constexpr int noNewlines = 0x100;
constexpr int controlReset = 1;
constexpr int controlInfo = 3;

}

void Base64Bios::renew()
{
    _base64.reset();
    _memory.emplace(OpenSSL::BIO_s_mem());
    _base64.emplace(OpenSSL::BIO_f_base64());
    // OpenSSL makes a BIO from nothing but memory
    if (!base64() || !memory()) throw std::bad_alloc();
    // both filters keep their text on one line: line breaks are the
    // decoder's own business
    OpenSSL::BIO_set_flags(base64(), noNewlines);
    OpenSSL::BIO_push(base64(), memory());
}

size_t Base64Bios::pending(const char **data) const
{
    char *start = nullptr;
    long size = OpenSSL::BIO_ctrl(memory(), controlInfo, 0, &start);
    *data = start;
    return size > 0 ? static_cast<size_t>(size) : 0;
}

void Base64Bios::clear() { OpenSSL::BIO_ctrl(memory(), controlReset, 0, nullptr); }

}
