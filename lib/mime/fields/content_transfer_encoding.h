#pragma once
#include "mime/fields/header_field.h"

namespace Zorvane::Mime {

/**
 *  One of the five transfer encodings of a MIME body.
 */
class ContentTransferEncoding : public HeaderField
{
public:
    static constexpr int quotedPrintable = 0;
    static constexpr int base64 = 1;
    static constexpr int eightBit = 2;
    static constexpr int sevenBit = 3;
    static constexpr int binary = 4;

private:
    int _value;

public:
    explicit ContentTransferEncoding(int value) : _value(value) {}
    // throws "unknown transfer encoding"
    ContentTransferEncoding(const char *text, size_t length) : _value(parse(text, length)) {}
    ~ContentTransferEncoding() override = default;

    int value() const { return _value; }
    // the encoding's name, or "unknown"
    const char *name() const;

    // the encoding number of a header value; throws "unknown transfer encoding"
    static int parse(const char *text, size_t length);
    // the same without a throw: unknownValue for a value that names none
    static int find(const char *text, size_t length);
    static constexpr int unknownValue = -1;
    // whether the text starts with the name (ignoring case) and only white space follows
    static bool equals(const char *text, size_t length, const char *name, size_t namelength);

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
};

}
