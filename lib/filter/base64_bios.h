#pragma once
#include "openssl/types.h"
#include <cstddef>

namespace Zorvane::Filter {

/**
 *  A base64 filter BIO pushed onto a memory BIO, both owned and freed
 *  together. Used by one base64 filter on one thread.
 */
class Base64Bios
{
private:
    BIO *_base64 = nullptr;
    BIO *_memory = nullptr;

    void release();

public:
    Base64Bios();
    Base64Bios(const Base64Bios &) = delete;
    Base64Bios &operator=(const Base64Bios &) = delete;
    virtual ~Base64Bios() { release(); }

    // throws away both BIOs with what they hold and makes a fresh pair
    void renew();

    BIO *base64() const { return _base64; }
    BIO *memory() const { return _memory; }

    // the bytes waiting in the memory BIO
    size_t pending(const char **data) const;
    // empties the memory BIO
    void clear();
};

}
