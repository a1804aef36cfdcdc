/*
 * Parses an HTTP response head into version, status code and Line objects, then answers questions
 * about it: fields by name, Content-Length, persistence, transfer coding and body framing. The
 * constructor bounds the text to maximumSize. With copy, a HeadReader first finds the head's end
 * so that only the head is duplicated. Copying rebases every Line onto a new buffer, while a move
 * keeps pointing into the same one. reusable() combines framing() and keepAlive().
 */
#include "browse/connection/header.h"

#include <cstring>
#include <string_view>

#include <strings.h>

#include "browse/connection/head_reader.h"
#include "browse/connection/tokens.h"

namespace Zorvane::Browse {

namespace {

constexpr unsigned noContent = 204;
constexpr unsigned notModified = 304;
constexpr unsigned firstInformational = 100;
constexpr unsigned firstSuccess = 200;

std::string_view trimmed(const Line &line)
{
    std::string_view value(line.value(), line.valueLength());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
}

}

Header::Header(const char *text, size_t length, bool secure, bool copy) : _secure(secure)
{
    // Example: a length of 70000 gives a window of 65536 with truncated set. A parse that then
    // runs out of text is reported as a too-large head.
    size_t window = length < maximumSize ? length : maximumSize;
    bool truncated = window < length;
    if (copy) {
        // up to the first empty line (as the connection finds it), or what there is
        HeadReader reader;
        reader.scan(text, window);
        // Only a complete head shortens the copy. Otherwise the whole window is copied and parse
        // reports what is missing.
        if (reader.result() == HeadReader::Result::complete) {
            window = reader.size();
            truncated = false;
        }
        _copy = std::make_unique<char[]>(window);
        if (window > 0) memcpy(_copy.get(), text, window);
        text = _copy.get();
    }
    parse(text, window, truncated);
}

void Header::parse(const char *text, size_t window, bool truncated)
{
    const char *p = text, *end = text + window;
    try {
        Protocol protocol(p, end);
        p += protocol.size();
        p += Whitespace(p, end).size();
        Number code(p, end);
        p += code.size();
        p += Whitespace(p, end).size();
        p += Rest(p, end).size();
        // Field lines run until a line that begins with CR or LF. Each Line is built from the rest
        // of the text, and p moves past its size().
        while (p < end && *p != '\n' && *p != '\r') {
            _lines.emplace_back(p, size_t(end - p));
            p += _lines.back().size();
        }
        // the empty line may be a bare line feed as well
        size_t empty = p < end && *p == '\n' ? 1 : Require(p, end, "\r\n", "empty line after header is missing").size();
        _text = text;
        _size = size_t(p - text);
        // Example: a status line and fields of 40 bytes followed by CR LF give _size 40 and
        // _length 42.
        _length = _size + empty;
        _major = protocol.majorVersion();
        _minor = protocol.minorVersion();
        _code = code.value();
    } catch (const ParseError &error) {
        // the part that ran out would have lain beyond the limit
        if (error.exhausted() && truncated) throw std::runtime_error("response head too large");
        throw std::runtime_error(error.what());
    }
}

Header::Header(const Header &other) { copyFrom(other); }

Header &Header::operator=(const Header &other)
{
    // copyFrom clears _lines before reading the other's lines, so copying onto itself would lose
    // every field.
    if (this != &other) copyFrom(other);
    return *this;
}

void Header::copyFrom(const Header &other)
{
    // the head and its empty line; a body that followed stays behind
    size_t size = other._text != nullptr ? other._length : 0;
    // A source without text gives a zero-length buffer, and _text becomes null.
    auto copy = std::make_unique<char[]>(size);
    if (size > 0) memcpy(copy.get(), other._text, size);
    _lines.clear();
    _lines.reserve(other._lines.size());
    // Each Line points into the other header's text. rebased maps it onto the new buffer, so the
    // copy does not depend on the other header.
    for (const Line &line : other._lines) _lines.push_back(line.rebased(other._text, copy.get()));
    _copy = std::move(copy);
    _text = size > 0 ? _copy.get() : nullptr;
    _size = other._size;
    _length = other._length;
    _secure = other._secure;
    _major = other._major;
    _minor = other._minor;
    _code = other._code;
}

const char *Header::get(const char *name) const
{
    // The first matching field wins; later fields of the same name are reached through next().
    for (const Line &line : _lines)
        if (line.equals(name)) return line.value();
    return nullptr;
}

const char *Header::next(const char *value) const
{
    const Line *current = nullptr;
    for (const Line &line : _lines) {
        if (current == nullptr) {
            // The field is found by the address of its value, so only a pointer from get() or
            // next() works, not an equal string elsewhere.
            if (line.value() == value) current = &line;
            continue;
        }
        // Names match when they have the same length and the same bytes, ignoring case.
        if (line.nameLength() == current->nameLength() &&
            strncasecmp(line.name(), current->name(), line.nameLength()) == 0)
            return line.value();
    }
    return nullptr;
}

namespace {

/** one decimal number that fits 64 bits, nothing else */
bool number(std::string_view text, uint64_t *result)
{
    if (text.empty()) return false;
    uint64_t value = 0;
    constexpr uint64_t highest = UINT64_MAX;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        unsigned digit = unsigned(c - '0');
        // The overflow test runs before multiplying. Example: with value 1844674407370955161 and
        // digit 6, (UINT64_MAX - 6) / 10 is 1844674407370955160, so the number is refused.
        if (value > (highest - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *result = value;
    return true;
}

}

Header::Length Header::lengthField(uint64_t *length) const
{
    // every field and every item of a list must be the one number: "5, 5" is 5, "5, 6" has no length
    Length found = Length::absent;
    for (const Line &line : _lines) {
        if (!line.equals("content-length")) continue;
        std::string_view value = trimmed(line);
        // do-while splits even an empty value once, so an empty field or a leading comma yields an
        // empty item and an invalid length. A trailing comma leaves nothing to split.
        do {
            size_t comma = value.find(',');
            std::string_view item = value.substr(0, comma);
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            uint64_t result = 0;
            if (!number(item, &result)) return Length::invalid;
            // Example "5, 6": 5 makes found valid and sets the length to 5. 6 differs, so found
            // becomes conflicting and stays so. A later non-number still returns invalid at once.
            if (found == Length::valid && result != *length) found = Length::conflicting;
            if (found == Length::absent) found = Length::valid;
            if (found == Length::valid) *length = result;
        } while (!value.empty());
    }
    return found;
}

const char *Header::lengthError() const
{
    uint64_t value = 0;
    switch (lengthField(&value)) {
    case Length::invalid: return "invalid Content-Length";
    case Length::conflicting: return "conflicting Content-Length values";
    default: return nullptr;
    }
}

size_t Header::contentLength() const
{
    uint64_t value = 0;
    return lengthField(&value) == Length::valid ? size_t(value) : 0;
}

bool Header::keepAlive() const
{
    bool close = false, keep = false;
    for (const Line &line : _lines) {
        if (!line.equals("connection")) continue;
        SplittedList list(trimmed(line));
        close = close || list.contains("close");
        keep = keep || list.contains("keep-alive");
    }
    // close in any Connection field outweighs keep-alive. With neither, HTTP/1.1 and later
    // persist, while 1.0 and 0.x do not.
    if (close) return false;
    if (keep) return true;
    return _major > 1 || (_major == 1 && _minor != 0);
}

bool Header::chunked() const
{
    // the codings of all fields form one list; the last one decides
    std::string_view last;
    for (const Line &line : _lines) {
        if (!line.equals("transfer-encoding")) continue;
        SplittedList list(trimmed(line));
        // A field without items keeps the last coding from earlier fields.
        if (!list.items().empty()) last = list.items().back();
    }
    // Only the last coding counts, so "chunked, gzip" is not chunked, and framing() then reads
    // until close.
    return last.size() == 7 && strncasecmp(last.data(), "chunked", 7) == 0;
}

Framing Header::framing(bool head) const
{
    // HEAD answers and 1xx, 204 and 304 responses have no body, whatever their fields say.
    if (head || (_code >= firstInformational && _code < firstSuccess) || _code == noContent || _code == notModified)
        return Framing::none;
    for (const Line &line : _lines) {
        // a transfer coding overrides any length; one that is not chunked runs until the close
        if (line.equals("transfer-encoding")) return chunked() ? Framing::chunked : Framing::close;
    }
    uint64_t value = 0;
    switch (lengthField(&value)) {
    case Length::absent: return Framing::close;
    case Length::valid: return Framing::length;
    // Both invalid and conflicting lengths end up here; lengthError() tells them apart.
    default: return Framing::invalid;
    }
}

}
