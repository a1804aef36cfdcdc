#include "mime/fields/param_value.h"

#include <stdexcept>

#include "mime/fields/param_charset.h"
#include "mime/fields/param_decoder.h"
#include "mime/fields/quoted_string.h"

namespace Zorvane::Mime {

namespace {

constexpr char unknownCharset[] = "Conversion not possible";
constexpr char tooLong[] = "parameter value too long decoded";

// the RFC 2045 specials; the semicolon ends a value before this test
constexpr char specials[] = "()<>@,;:\\\"/[]?=";

/** what a byte is to a token value: as the C locale classes it */
enum class TokenByte : unsigned char { plain, high, control, spaceControl, end, special };

// looked up once per byte: a list may hold millions of values
struct TokenBytes
{
    TokenByte table[256] = {};
    constexpr TokenBytes()
    {
        for (int byte = 0; byte < 0x20; ++byte) table[byte] = TokenByte::control;
        table[0x7f] = TokenByte::control;
        for (int byte = '\t'; byte <= '\r'; ++byte) table[byte] = TokenByte::spaceControl;
        for (int byte = 0x80; byte < 0x100; ++byte) table[byte] = TokenByte::high;
        for (size_t i = 0; i + 1 < sizeof(specials); ++i)
            table[static_cast<unsigned char>(specials[i])] = TokenByte::special;
        table[static_cast<unsigned char>(' ')] = table[static_cast<unsigned char>(';')] = TokenByte::end;
    }
};

constexpr TokenBytes tokenBytes;

/** the bytes of a token value, up to what ends it or the first byte a strict read refuses (fault set) */
size_t tokenSize(const char *text, size_t length, bool strict, const char *&fault)
{
    for (size_t size = 0; size < length; ++size) {
        const TokenByte kind = tokenBytes.table[static_cast<unsigned char>(text[size])];
        if (kind == TokenByte::plain) continue;
        // white space other than the space ends a value read leniently
        if (kind == TokenByte::end || (kind == TokenByte::spaceControl && !strict)) return size;
        // which a lenient read takes as any other byte
        if (!strict) continue;
        if (kind == TokenByte::high) fault = "non-ascii character in parameter value";
        else if (kind == TokenByte::special) fault = "invalid character in parameter value";
        else fault = "control character in parameter value";
        return size;
    }
    return length;
}

/** what decoding the value would throw, or null */
const char *undecodable(const char *value, size_t length)
{
    if (const char *fault = ParamCharset::fault(value, length)) return fault;
    const std::string name(value, ParamCharset(value, length).nameLength());
    std::string decoded;
    const ParamDecoder decoder(name, &decoded, 0);
    return decoder.opened() ? nullptr : unknownCharset;
}

}

ParamValue::ParamValue(const ParamKey &key, const char *text, size_t length, bool strict)
{
    if (length > 0 && text[0] == '"') {
        QuotedString quoted(text, length);
        _value = quoted.value();
        _size = quoted.size();
    } else {
        token(text, length, strict);
    }
    if (key.extended() && !key.sectioned()) decode();
}

void ParamValue::token(const char *text, size_t length, bool strict)
{
    const char *fault = nullptr;
    _size = tokenSize(text, length, strict, fault);
    if (fault != nullptr) throw std::runtime_error(fault);
    _value.assign(text, _size);
}

const char *ParamValue::refusal(const ParamKey &key, const char *text, size_t length, bool strict, size_t &size)
{
    const char *fault = nullptr;
    const bool quoted = length > 0 && text[0] == '"';
    size = quoted ? QuotedString::measure(text, length, fault) : tokenSize(text, length, strict, fault);
    if (fault != nullptr || !key.extended() || key.sectioned()) return fault;
    // a quoted value with nothing to unescape is read where it stands
    if (!quoted) return undecodable(text, size);
    if (QuotedString::literal(text, size)) return undecodable(text + 1, size - 2);
    const std::string unescaped = QuotedString(text, length).value();
    return undecodable(unescaped.data(), unescaped.size());
}

void ParamValue::decode()
{
    const ParamCharset charset(_value);
    std::string decoded;
    {
        ParamDecoder decoder(_value.substr(0, charset.nameLength()), &decoded, ParamDecoder::limit(_value.size()));
        if (!decoder.opened()) throw std::runtime_error(unknownCharset);
        decoder.process(_value.data() + charset.data(), _value.size() - charset.data());
        decoder.finish();
        if (decoder.passed()) throw std::runtime_error(tooLong);
    }
    _value = std::move(decoded);
}

}
