/*
 * Locates the charset and the data in an RFC 2231 value of the form charset'language'data by
 * finding its first two apostrophes. fault runs the same search to report a missing apostrophe
 * without throwing.
 */
#include "mime/fields/param_charset.h"

#include <cstring>
#include <stdexcept>

namespace Zorvane::Mime {

namespace {

/** where the next apostrophe stands from a position, or the length */
size_t apostrophe(const char *value, size_t length, size_t from)
{
    // A starting point at or past the end finds nothing instead of searching a wrapped-around
    // length.
    const void *found = from < length ? std::memchr(value + from, '\'', length - from) : nullptr;
    return found ? size_t(static_cast<const char *>(found) - value) : length;
}

}

ParamCharset::ParamCharset(const char *value, size_t length)
{
    if (const char *refused = fault(value, length)) throw std::runtime_error(refused);
    _name = apostrophe(value, length, 0);
    // For "utf-8'en'abc" the apostrophes stand at 5 and 8, so the name length is 5 and the data
    // starts at 9.
    _data = apostrophe(value, length, _name + 1) + 1;
}

const char *ParamCharset::fault(const char *value, size_t length)
{
    const size_t charset = apostrophe(value, length, 0);
    if (charset == length) return "no charset found";
    if (apostrophe(value, length, charset + 1) == length) return "no language found";
    return nullptr;
}

}
