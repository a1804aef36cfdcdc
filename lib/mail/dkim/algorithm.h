#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Mime {

/**
 *  The signing algorithm of a= and its digest.
 */
class Algorithm
{
public:
    enum Value { rsa_sha1, rsa_sha256, rsa_sha512 };

private:
    Value _value;

public:
    // case-insensitive; throws "digest algorithm not set" or "unsupported digest algorithm"
    explicit Algorithm(const std::string &text);
    explicit Algorithm(Value value) : _value(value) {}
    virtual ~Algorithm() = default;

    Value value() const { return _value; }
    // "sha1", "sha256" or "sha512"
    const char *digestName() const;
    // the raw digest of the bytes (20, 32 or 64 bytes)
    std::string digest(const char *data, size_t size) const;
};

/**
 *  The c= choices: simple or relaxed for the header and for the body.
 */
class Canonicalization
{
public:
    bool headerSimple = true;
    bool bodySimple = true;

    Canonicalization() = default;
    // case-insensitive; throws "unsupported canonicalization algorithm"
    explicit Canonicalization(const std::string &text);
    virtual ~Canonicalization() = default;
};

}
