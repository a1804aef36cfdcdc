/*
 * Parses a Content-Type value into a type/subtype span and its parameters, and writes it back.
 * typeSpan is the single scan of type/subtype, shared by the throwing Type constructor and the
 * throw-free refusal and multipart checks, so all three accept the same texts. Parameters start
 * after the semicolon that ends the type. The strict form also requires a boundary for a multipart
 * type, and the encode forms hand the type text and the parameters to withParams or
 * wrappedWithParams.
 */
#include "mime/fields/content_type.h"

#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include <strings.h>

#include "mime/fields/wrapped.h"

namespace Zorvane::Mime {

namespace {

// The length check makes a prefix fail: "tex" against "text" is equal for its three bytes but is
// refused here.
bool same(const char *text, size_t length, const char *name)
{
    return std::strlen(name) == length && strncasecmp(text, name, length) == 0;
}

struct DefaultName
{
    const char *main;
    const char *sub;
    const char *name;
};

// defaultName searches this table in order; jpg and jpeg both give image.jpg, and both zip
// subtypes give compressed.zip.
constexpr std::array<DefaultName, 12> defaultNames = {{
    {"text", "html", "index.html"},
    {"text", "plain", "index.txt"},
    {"image", "gif", "image.gif"},
    {"image", "jpg", "image.jpg"},
    {"image", "jpeg", "image.jpg"},
    {"image", "png", "image.png"},
    {"image", "svg+xml", "image.svg"},
    {"video", "avi", "video.avi"},
    {"video", "mp4", "video.mp4"},
    {"application", "x-zip-compressed", "compressed.zip"},
    {"application", "zip", "compressed.zip"},
    {"application", "gzip", "compressed.gz"},
}};

/** where type/subtype stands in a text (offsets), or what is wrong with it */
struct TypeSpan
{
    // The first byte after the leading white space.
    size_t start = 0;
    // The byte after the slash; it stays zero while no slash has been seen, which the check for a
    // second slash relies on.
    size_t subtype = 0;
    // The semicolon that ends the type, or the length when there is none.
    size_t end = 0;
    // Set alone on a refused text, with the offsets left at zero.
    const char *fault = nullptr;
};

constexpr char noMaintype[] = "no maintype in content-type";
constexpr char boundaryMissing[] = "boundary missing for content-type";

TypeSpan typeSpan(const char *text, size_t length)
{
    TypeSpan span;
    while (span.start < length && std::isspace(static_cast<unsigned char>(text[span.start]))) ++span.start;
    // An empty or all-white-space text has no main type.
    if (span.start == length) return {.fault = noMaintype};
    // The scan stops at the first semicolon, and any space inside, even just before that
    // semicolon, is refused.
    for (span.end = span.start; span.end < length && text[span.end] != ';'; ++span.end) {
        auto c = static_cast<unsigned char>(text[span.end]);
        if (c == '/') {
            if (span.subtype != 0) return {.fault = "only one slash can be used in a content-type"};
            span.subtype = span.end + 1;
        } else if (c >= 0x80 || std::isspace(c) || std::iscntrl(c)) {
            return {.fault = "invalid content-type"};
        }
    }
    // A slash right at the start, as in "/plain", leaves an empty main type.
    if (span.subtype == span.start + 1) return {.fault = noMaintype};
    // No slash at all, or a slash as the last byte, as in "text/" or "text/;", leaves no subtype.
    if (span.subtype == 0 || span.subtype == span.end) return {.fault = "no subtype in content-type"};
    return span;
}

}

ContentType::Type::Type(const char *text, size_t length) : _text(text), _subtype(nullptr), _length(0), _size(0)
{
    const TypeSpan span = typeSpan(text, length);
    if (span.fault != nullptr) throw std::runtime_error(span.fault);
    _text = text + span.start;
    _subtype = text + span.subtype;
    _length = span.end - span.start;
    // For "text/plain; a=b" start is 0, subtype 5 and end 10, so the length is 10 and the size is
    // 11, leaving " a=b" to the parameters.
    _size = span.end < length ? span.end + 1 : span.end;
}

// The main type ends at the slash, one byte before the subtype.
bool ContentType::Type::main(const char *name) const { return same(_text, _subtype - 1 - _text, name); }

bool ContentType::Type::sub(const char *name) const { return same(_subtype, _text + _length - _subtype, name); }

bool ContentType::Type::equals(const char *name) const { return same(_text, _length, name); }

bool ContentType::Type::equals(const std::string &name) const
{
    return name.size() == _length && strncasecmp(_text, name.data(), _length) == 0;
}

// The parameters are built from _type.size(), so _type must be initialised first, which its
// earlier declaration in the class ensures.
ContentType::ContentType(const char *text, size_t length, bool strict)
    : _type(text, length), _params(text + _type.size(), length - _type.size(), true)
{
    // Only the strict form refuses a multipart type without a boundary, and its message quotes the
    // whole text.
    if (strict && _type.main("multipart") && !_params.contains("boundary")) {
        throw std::runtime_error("boundary missing for content-type: " + std::string(text, length));
    }
}

const char *ContentType::refusal(const char *text, size_t length, bool strict)
{
    const TypeSpan span = typeSpan(text, length);
    if (span.fault != nullptr) return span.fault;
    // This is the same size Type's constructor works out, so the parameters are checked from the
    // same offset.
    const size_t size = span.end < length ? span.end + 1 : span.end;
    if (strict && same(text + span.start, span.subtype - 1 - span.start, "multipart") &&
        !Params::holds(text + size, length - size, true, "boundary"))
        return boundaryMissing;
    return nullptr;
}

// Unlike refusal, this always requires the boundary and gives false instead of a reason.
bool ContentType::multipart(const char *text, size_t length)
{
    const TypeSpan span = typeSpan(text, length);
    if (span.fault != nullptr || !same(text + span.start, span.subtype - 1 - span.start, "multipart")) return false;
    const size_t size = span.end < length ? span.end + 1 : span.end;
    return Params::holds(text + size, length - size, true, "boundary");
}

const char *ContentType::defaultName() const
{
    for (const auto &entry : defaultNames) {
        // The first entry whose main and sub types both match, ignoring case, wins.
        if (_type.main(entry.main) && _type.sub(entry.sub)) return entry.name;
    }
    return nullptr;
}

size_t ContentType::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    return withParams(_type.data(), _type.length(), _params, capabilities, result, persistent);
}

size_t ContentType::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    return wrappedWithParams(_type.data(), _type.length(), _params, capabilities, result, persistent);
}

}
