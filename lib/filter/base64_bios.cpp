#include "filter/base64_bios.h"
#include "openssl/functions.h"
#include <stdexcept>

namespace Zorvane::Filter {

namespace {

// OpenSSL's constants, named here because its headers are not included
constexpr int noNewlines = 0x100;
constexpr int controlReset = 1;
constexpr int controlInfo = 3;

}

Base64Bios::Base64Bios() { renew(); }

void Base64Bios::release()
{
    if (_base64) OpenSSL::BIO_free(_base64);
    if (_memory) OpenSSL::BIO_free(_memory);
    _base64 = _memory = nullptr;
}

void Base64Bios::renew()
{
    release();
    _base64 = OpenSSL::BIO_new(OpenSSL::BIO_f_base64());
    _memory = OpenSSL::BIO_new(OpenSSL::BIO_s_mem());
    if (!_base64 || !_memory) {
        release();
        throw std::runtime_error("base64 error");
    }
    // both filters keep their text on one line: line breaks are the
    // decoder's own business
    OpenSSL::BIO_set_flags(_base64, noNewlines);
    OpenSSL::BIO_push(_base64, _memory);
}

size_t Base64Bios::pending(const char **data) const
{
    char *start = nullptr;
    long size = OpenSSL::BIO_ctrl(_memory, controlInfo, 0, &start);
    *data = start;
    return size > 0 ? static_cast<size_t>(size) : 0;
}

void Base64Bios::clear() { OpenSSL::BIO_ctrl(_memory, controlReset, 0, nullptr); }

}
