/*
 * Maps a Content-Transfer-Encoding value to one of five numbers and back. find skips leading white
 * space and tries each name in table order through equals, which accepts the name in any case
 * followed only by white space. parse throws where find gives unknownValue. name indexes the same
 * table, and encode appends that name.
 */
#include "mime/fields/content_transfer_encoding.h"

#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <strings.h>

namespace Zorvane::Mime {

namespace {

// indexed by the encoding number, in the order parse tries them
constexpr std::array<std::string_view, 5> names = {"quoted-printable", "base64", "8bit", "7bit", "binary"};
// The table's order must match the class's constants, and these checks stop the build if the first
// or last entry drifts.
static_assert(names[ContentTransferEncoding::quotedPrintable] == "quoted-printable");
static_assert(names[ContentTransferEncoding::binary] == "binary");

constexpr std::string_view unknown = "unknown";

}

bool ContentTransferEncoding::equals(const char *text, size_t length, const char *name, size_t namelength)
{
    // The text must hold the whole name, so "7bit  " matches "7bit", while "7bits" fails on the
    // 's' and "7bi" fails on its length.
    if (length < namelength || strncasecmp(text, name, namelength) != 0) return false;
    for (size_t i = namelength; i < length; ++i) {
        if (!std::isspace(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

int ContentTransferEncoding::parse(const char *text, size_t length)
{
    const int value = find(text, length);
    if (value == unknownValue) throw std::runtime_error("unknown transfer encoding");
    return value;
}

int ContentTransferEncoding::find(const char *text, size_t length)
{
    size_t start = 0;
    while (start < length && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    for (size_t i = 0; i < names.size(); ++i) {
        // The index is passed on from after the skipped white space, and the first name that
        // matches wins.
        if (equals(text + start, length - start, names[i].data(), names[i].size())) return static_cast<int>(i);
    }
    return unknownValue;
}

const char *ContentTransferEncoding::name() const
{
    // The int constructor does not check its value, so any number outside 0 to 4 is written as
    // "unknown".
    if (_value < 0 || static_cast<size_t>(_value) >= names.size()) return unknown.data();
    return names[_value].data();
}

size_t ContentTransferEncoding::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    (void)capabilities;
    return result->append(name(), std::strlen(name()), persistent);
}

}
