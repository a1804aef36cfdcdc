#pragma once
#include <cstddef>
#include <optional>

#include "openssl/bio.h"
#include "openssl/types.h"

namespace Zorvane::Filter {

/**
 *  A base64 filter BIO pushed onto a memory BIO, each held by its own
 *  OpenSSL::Bio. Used by one base64 filter on one thread.
 */
class Base64Bios
{
private:
    // the memory BIO is declared first, so the filter in front of it is freed first
    std::optional<OpenSSL::Bio> _memory;
    std::optional<OpenSSL::Bio> _base64;

public:
    Base64Bios() { renew(); }

    // throws away both BIOs with what they hold and makes a fresh pair
    void renew();

    BIO *base64() const { return _base64->bio(); }
    BIO *memory() const { return _memory->bio(); }

    // the bytes waiting in the memory BIO
    size_t pending(const char **data) const;
    // empties the memory BIO
    void clear();
};

}
