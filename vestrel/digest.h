#pragma once
#include <cstddef>
#include <string>

/**
 *  The value of the "Digest" header of a signed request: "sha-256=" and the
 *  base64 of the SHA-256 digest of the body. Throws
 *  Zorvane::OpenSSL::Exception when OpenSSL fails.
 */
class Digest
{
private:
    std::string _value;

public:
    Digest(const char *body, size_t size);
    virtual ~Digest() = default;

    const std::string &value() const { return _value; }
};
