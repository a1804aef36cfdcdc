#pragma once
#include <cstddef>
#include <string>

/**
 *  The value of the "X-nonce" header of a signed request: fresh random
 *  bytes as lower-case hexadecimal digits, so that no two requests sign the
 *  same string. Throws Zorvane::OpenSSL::Exception when OpenSSL has no
 *  random bytes to give.
 */
class Nonce
{
private:
    static constexpr size_t randomBytes = 20;
    std::string _value;

public:
    Nonce();
    virtual ~Nonce() = default;

    const std::string &value() const { return _value; }
};
