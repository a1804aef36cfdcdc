#pragma once
#include <string>
#include <string_view>

#include "vestrel/signing_key.h"

/**
 *  The signing string and header list of one signed request, and the
 *  "Signature" header value over them. Lives while one request is written;
 *  the key (not owned) outlives it.
 *
 *  The signing string holds one "name: value" line per added header, the
 *  name lower-cased and the value byte for byte as it is sent, joined by LF
 *  without a final LF; the header list holds the same names joined by one
 *  space.
 */
class Signature
{
private:
    const SigningKey &_key;
    std::string _text;
    std::string _headers;

    void append(std::string name, std::string_view value);

public:
    explicit Signature(const SigningKey &key) : _key(key) {}
    Signature(const Signature &) = delete;
    Signature &operator=(const Signature &) = delete;
    virtual ~Signature() = default;

    // one header in the order it is signed; the value is a text or a string
    template <typename V> void add(std::string name, const V &value)
    {
        append(std::move(name), std::string_view(value));
    }

    const std::string &text() const { return _text; }
    const std::string &headers() const { return _headers; }

    /**
     *  The "Signature" header value: keyId, algorithm "rsa-sha256", headers
     *  and the base64 RSASSA-PKCS1-v1_5 SHA-256 signature of the signing
     *  string. Throws Zorvane::OpenSSL::Exception when the key holds no
     *  private key or OpenSSL fails.
     */
    std::string value() const;
};
