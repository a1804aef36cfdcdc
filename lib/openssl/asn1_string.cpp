/*
 * Wraps a borrowed ASN.1 string and converts it to UTF-8 once, on first request, freeing the
 * converted text with CRYPTO_free.
 */
#include "openssl/asn1_string.h"

#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

Asn1String::Asn1String(Asn1String &&other) noexcept : _string(other._string), _text(other._text), _length(other._length)
{
    other._text = nullptr;
    other._length = -1;
}

Asn1String::~Asn1String()
{
    if (_text) CRYPTO_free(_text);
}

void Asn1String::convert() const
{
    if (_length >= 0) return;
    _length = _string ? ASN1_STRING_to_UTF8(&_text, _string) : -1;
    // A failure becomes empty text of length 0, so later calls do not convert again.
    if (_length < 0) {
        _text = nullptr;
        _length = 0;
    }
}

const char *Asn1String::text() const
{
    convert();
    return _text ? reinterpret_cast<const char *>(_text) : "";
}

size_t Asn1String::length() const
{
    convert();
    return size_t(_length);
}

}
