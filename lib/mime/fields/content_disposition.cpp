#include "mime/fields/content_disposition.h"

#include <cctype>
#include <stdexcept>

#include "mime/fields/wrapped.h"

namespace Zorvane::Mime {

ContentDisposition::Setting::Setting(const char *text, size_t length) : _text(text)
{
    size_t start = 0;
    while (start < length && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    if (start == length || text[start] == ';') throw std::runtime_error("no content-disposition value");
    size_t end = start;
    for (; end < length && text[end] != ';'; ++end) {
        auto c = static_cast<unsigned char>(text[end]);
        if (!std::isalnum(c) && c != '-') throw std::runtime_error("invalid content-disposition");
    }
    _text = text + start;
    _length = end - start;
    _size = end < length ? end + 1 : end;
}

ContentDisposition::ContentDisposition(const char *text, size_t length)
    : _setting(text, length), _params(text + _setting.size(), length - _setting.size(), true)
{}

size_t ContentDisposition::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    return withParams(_setting.data(), _setting.length(), _params, capabilities, result, persistent);
}

size_t ContentDisposition::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    return wrappedWithParams(_setting.data(), _setting.length(), _params, capabilities, result, persistent);
}

}
