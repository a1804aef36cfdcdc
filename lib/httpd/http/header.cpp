#include "httpd/http/header.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include <strings.h>

#include "toolbox/http_time.h"

namespace Zorvane::Httpd {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

/** whether a Sec-WebSocket-Key value is the base64 text of 16 bytes (white space around it aside) */
bool validKey(const char *key)
{
    constexpr size_t digits = 22, length = 24;
    std::string_view text(key);
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    text = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
    if (text.size() != length || text.substr(digits) != "==") return false;
    for (size_t i = 0; i < digits; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isalnum(c) && c != '+' && c != '/') return false;
    }
    return true;
}

// the characters of a field name (a token)
bool tokenChar(char c)
{
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// a NUL, CR or LF inside a line would let the line be read as two
bool controlled(const char *text, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        if (text[i] == '\0' || text[i] == '\r' || text[i] == '\n') return true;
    }
    return false;
}

// calls `element` for every non-empty element of a comma-separated value,
// without the white space around it
template <typename Callback> void elements(std::string_view value, Callback &&element)
{
    while (!value.empty()) {
        const auto comma = value.find(',');
        auto item = value.substr(0, comma);
        while (!item.empty() && blank(item.front())) item.remove_prefix(1);
        while (!item.empty() && blank(item.back())) item.remove_suffix(1);
        if (!item.empty()) element(item);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

bool same(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool equals(const char *value, const char *word) { return value && strcasecmp(value, word) == 0; }

constexpr int64_t largestLength = std::numeric_limits<int64_t>::max();
constexpr std::string_view websocketVersionText = "13";

}

Header::Header(char *text, size_t size) : _text(text), _size(size), _method(text, size)
{
    // every line ends in its first LF, with the CR before it if there is
    // one, as nginx reads a head: a head may mix CRLF and bare LF lines
    const char *feed = static_cast<const char *>(std::memchr(text, '\n', size));
    if (!feed) throw std::runtime_error("invalid header");
    const size_t end = feed - text;
    const size_t line = end > 0 && text[end - 1] == '\r' ? end - 1 : end;
    if (controlled(text, 0, line)) throw std::runtime_error("invalid header");
    if (_method.end() >= line) throw std::runtime_error("resource missing in header");
    _resource = Resource(text, line, _method.end());
    _version = Version(text, _resource.end(), line, end + 1);
    text[line] = '\0';
    parseLines(_version.end());
    checkFraming();
}

size_t Header::lineEnd(size_t from) const
{
    const void *feed = std::memchr(_text + from, '\n', _size - from);
    return feed ? static_cast<const char *>(feed) - _text : _size;
}

bool Header::emptyLine(size_t position) const
{
    if (_text[position] == '\n') return true;
    return _text[position] == '\r' && position + 1 < _size && _text[position + 1] == '\n';
}

void Header::parseLines(size_t position)
{
    // only the empty line ends the head: a lone CR anywhere in a line is
    // refused below, lest the lines after it go unread here while another
    // reader takes them for the head
    while (position < _size && !emptyLine(position)) {
        const size_t feed = lineEnd(position);
        if (feed == _size) throw std::runtime_error("end-of-line at http header missing");
        const size_t end = feed > position && _text[feed - 1] == '\r' ? feed - 1 : feed;
        if (controlled(_text, position, end)) throw std::runtime_error("invalid header");
        const char *colon = static_cast<const char *>(std::memchr(_text + position, ':', end - position));
        if (!colon) throw std::runtime_error("colon is missing");
        const size_t separator = colon - _text;
        if (separator == position) throw std::runtime_error("invalid header name");
        for (size_t i = position; i < separator; ++i) {
            if (!tokenChar(_text[i])) throw std::runtime_error("invalid header name");
        }
        size_t value = separator + 1;
        while (value < end && blank(_text[value])) ++value;
        size_t last = end;
        while (last > value && blank(_text[last - 1])) --last;
        _text[separator] = '\0';
        _text[last] = '\0';
        _text[end] = '\0';
        _lines.emplace_back(_text + position, separator - position, _text + value, last - value);
        position = feed + 1;
    }
}

void Header::checkFraming()
{
    bool encoded = false;
    bool chunkedSeen = false;
    for (const auto &line : _lines) {
        if (line.is("content-length")) {
            if (_hasLength || line.valueSize() == 0) throw std::runtime_error("invalid content-length");
            int64_t length = 0;
            for (size_t i = 0; i < line.valueSize(); ++i) {
                const char c = line.value()[i];
                if (c < '0' || c > '9') throw std::runtime_error("invalid content-length");
                if (length > (largestLength - (c - '0')) / 10) throw std::runtime_error("invalid content-length");
                length = length * 10 + (c - '0');
            }
            _hasLength = true;
            _length = length;
        } else if (line.is("transfer-encoding")) {
            encoded = true;
            elements({line.value(), line.valueSize()}, [&](std::string_view coding) {
                // chunked applied twice, or a coding after it, leaves no end to
                // the body; a coding under it would reach the handler undone
                if (chunkedSeen || !same(coding, "chunked")) throw std::runtime_error("invalid transfer-encoding");
                chunkedSeen = true;
            });
        }
    }
    if (encoded && !chunkedSeen) throw std::runtime_error("invalid transfer-encoding");
    // the client may have meant either framing, and a reader before us the other one (nginx: 400)
    if (encoded && _hasLength) throw std::runtime_error("content-length with transfer-encoding");
    // an HTTP/1.0 recipient knows no transfer coding: a front end of that
    // version would frame the body otherwise
    if (encoded && !above10()) throw std::runtime_error("invalid transfer-encoding");
    _chunked = encoded;
}

Header::Header(const Header &other)
    : _text(new char[other._size ? other._size : 1]), _size(other._size), _owned(true), _method(other._method),
      _resource(other._resource), _version(other._version), _lines(other._lines), _chunked(other._chunked),
      _hasLength(other._hasLength), _length(other._length)
{
    std::memcpy(_text, other._text, other._size);
    const auto moved = [&](const char *pointer) { return _text + (pointer - other._text); };
    _resource._data = moved(_resource._data);
    for (auto &line : _lines) {
        line._name = moved(line._name);
        line._value = moved(line._value);
    }
}

Header::~Header()
{
    if (_owned) delete[] _text;
}

const char *Header::get(const char *name) const
{
    for (const auto &line : _lines) {
        if (line.is(name)) return line.value();
    }
    return nullptr;
}

const char *Header::next(const char *value) const
{
    for (size_t i = 0; i < _lines.size(); ++i) {
        if (_lines[i].value() != value) continue;
        const std::string_view name(_lines[i].name(), _lines[i].nameSize());
        for (size_t j = i + 1; j < _lines.size(); ++j) {
            if (_lines[j].is(name)) return _lines[j].value();
        }
        return nullptr;
    }
    return nullptr;
}

bool Header::connectionHolds(const char *token) const
{
    bool found = false;
    for (const auto &line : _lines) {
        if (!line.is("connection")) continue;
        elements({line.value(), line.valueSize()}, [&](std::string_view item) {
            if (same(item, token)) found = true;
        });
    }
    return found;
}

bool Header::keepalive() const
{
    if (connectionHolds("close")) return false;
    if (connectionHolds("keep-alive")) return true;
    return _version.major() > 1 || (_version.major() == 1 && _version.minor() != 0);
}

time_t Header::ifModifiedSince() const
{
    // an absent or unreadable date makes no condition
    time_t time = 0;
    Toolbox::readHttpTime(get("if-modified-since"), time);
    return time;
}

bool Header::expect100continue() const
{
    // a GET's body is read too (to be dropped); an HTTP/1.0 client knows no interim answer
    const bool body = _method.code() != Method::get || bodyAnnounced();
    return body && above10() && equals(get("expect"), "100-continue");
}

bool Header::upgradeWanted() const
{
    return _method.code() == Method::get && equals(get("upgrade"), "websocket") && connectionHolds("upgrade");
}

bool Header::websocketVersion() const
{
    const char *version = get("sec-websocket-version");
    if (version == nullptr) return false;
    std::string_view text(version);
    // the value ends in white space the line held before its end
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text == websocketVersionText;
}

bool Header::websocket() const
{
    if (!upgradeWanted() || !websocketVersion()) return false;
    if (_version.major() < 1 || (_version.major() == 1 && _version.minor() == 0)) return false;
    const char *key = get("sec-websocket-key");
    return key && validKey(key);
}

bool Header::complete() const
{
    if (_method.code() == Method::get) return true;
    if (_chunked) return false;
    return _length == 0;
}

void Header::writeto(std::ostream &stream) const
{
    stream << Method::name(_method.code()) << ' ' << _resource.str() << " HTTP/" << int(_version.major()) << '.'
           << int(_version.minor()) << '\n';
    for (const auto &line : _lines) {
        const char *after = line.name() + line.nameSize() + 1;
        stream << std::string_view(line.name(), line.nameSize()) << ':'
               << std::string_view(after, line.value() + line.valueSize() - after) << "\r\n";
    }
}

std::ostream &operator<<(std::ostream &stream, const Header &header)
{
    header.writeto(stream);
    return stream;
}

}
