#pragma once
#include <cstddef>

#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/**
 *  A string-valued ASN.1 item (the pointer belongs to its owner) with its
 *  text in UTF-8, converted on first request and then owned here. A failed
 *  conversion gives the empty text.
 */
class Asn1String
{
private:
    ASN1_STRING *_string;
    mutable unsigned char *_text = nullptr;
    mutable int _length = -1;

    void convert() const;

public:
    explicit Asn1String(ASN1_STRING *string) : _string(string) {}
    Asn1String(const Asn1String &) = delete;
    Asn1String &operator=(const Asn1String &) = delete;
    Asn1String(Asn1String &&other) noexcept;
    virtual ~Asn1String();

    ASN1_STRING *string() const { return _string; }

    /** the UTF-8 text, NUL-terminated ("" when it cannot be converted) */
    const char *text() const;

    size_t length() const;
};

}
