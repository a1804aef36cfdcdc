#include "mime/fields/param_value.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "mime/fields/param_charset.h"
#include "mime/fields/param_decoder.h"
#include "mime/fields/quoted_string.h"

namespace Zorvane::Mime {

namespace {

constexpr char unknownCharset[] = "Conversion not possible";

// the RFC 2045 specials; the semicolon ends a value before this test
constexpr char specials[] = "()<>@,;:\\\"/[]?=";

/** the bytes of a token value, up to what ends it or the first byte a strict read refuses (fault set) */
size_t tokenSize(const char *text, size_t length, bool strict, const char *&fault)
{
    size_t size = 0;
    for (; size < length; ++size) {
        auto c = static_cast<unsigned char>(text[size]);
        if (strict && c >= 0x80) fault = "non-ascii character in parameter value";
        else if (strict && std::iscntrl(c)) fault = "control character in parameter value";
        else if (std::isspace(c) || c == ';') break;
        else if (strict && std::memchr(specials, c, sizeof(specials) - 1))
            fault = "invalid character in parameter value";
        if (fault != nullptr) break;
    }
    return size;
}

/** what decoding the value would throw, or null */
const char *undecodable(const char *value, size_t length)
{
    if (const char *fault = ParamCharset::fault(value, length)) return fault;
    const std::string name(value, ParamCharset(value, length).nameLength());
    std::string decoded;
    const ParamDecoder decoder(name, &decoded);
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
        ParamDecoder decoder(_value.substr(0, charset.nameLength()), &decoded);
        if (!decoder.opened()) throw std::runtime_error(unknownCharset);
        decoder.process(_value.data() + charset.data(), _value.size() - charset.data());
    }
    _value = std::move(decoded);
}

}
