#include "vestrel/nonce.h"

#include "openssl/exception.h"
#include "openssl/functions.h"

Nonce::Nonce()
{
    unsigned char bytes[randomBytes];
    if (Zorvane::OpenSSL::RAND_bytes(bytes, randomBytes) != 1)
        throw Zorvane::OpenSSL::Exception(Zorvane::OpenSSL::Exception::pending("no random bytes").c_str());
    static constexpr char digits[] = "0123456789abcdef";
    _value.reserve(2 * randomBytes);
    for (unsigned char byte : bytes) {
        _value += digits[byte >> 4];
        _value += digits[byte & 0x0f];
    }
}
