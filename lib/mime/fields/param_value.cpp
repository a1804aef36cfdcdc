#include "mime/fields/param_value.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "mime/fields/param_charset.h"
#include "mime/fields/param_decoder.h"
#include "mime/fields/quoted_string.h"

namespace Zorvane::Mime {

namespace {

// the RFC 2045 specials; the semicolon ends a value before this test
constexpr char specials[] = "()<>@,;:\\\"/[]?=";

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
    while (_size < length) {
        auto c = static_cast<unsigned char>(text[_size]);
        if (strict && c >= 0x80) throw std::runtime_error("non-ascii character in parameter value");
        if (strict && std::iscntrl(c)) throw std::runtime_error("control character in parameter value");
        if (std::isspace(c) || c == ';') break;
        if (strict && std::memchr(specials, c, sizeof(specials) - 1)) {
            throw std::runtime_error("invalid character in parameter value");
        }
        ++_size;
    }
    _value.assign(text, _size);
}

void ParamValue::decode()
{
    ParamCharset charset(_value);
    std::string decoded;
    {
        ParamDecoder decoder(charset.name(), &decoded);
        decoder.process(_value.data() + charset.data(), _value.size() - charset.data());
    }
    _value = std::move(decoded);
}

}
