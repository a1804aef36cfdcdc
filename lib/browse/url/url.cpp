/*
 * Holds a URL as text without its fragment, together with Pointers positions into that text and a
 * Hostname parsed from it. Any change to _text must be followed by _pointers.reset; the copy,
 * move, replace and encode paths all do this. Construction throws on an empty host, a host holding
 * a NUL, or a port that is not digits up to 65535. Query access walks the pairs through traverse,
 * which contains, get and remove are built on.
 */
#include "browse/url/url.h"

#include <cstring>
#include <stdexcept>

#include <strings.h>

#include "browse/connection/excerpt.h"
#include "browse/url/reference.h"
#include "filter/percent_decode.h"
#include "filter/string.h"
#include "filter/url_encode.h"

namespace Zorvane::Browse {

namespace {

constexpr unsigned highestPort = 65535;
constexpr uint16_t httpPort = 80;
constexpr uint16_t httpsPort = 443;

/** a fragment never takes part in anything */
std::string withoutFragment(const char *text, size_t length)
{
    // Only the first "#" counts: it and everything after it are dropped.
    const char *hash = static_cast<const char *>(memchr(text, '#', length));
    return std::string(text, hash != nullptr ? size_t(hash - text) : length);
}

std::string withoutFragment(const std::string &text) { return withoutFragment(text.data(), text.size()); }

bool startsWith(const std::string &text, const char *prefix)
{
    size_t length = strlen(prefix);
    return text.size() >= length && strncasecmp(text.data(), prefix, length) == 0;
}

/** bytes over the shorter length, then the shorter one first */
int compareBytes(const char *a, size_t al, const char *b, size_t bl)
{
    size_t common = al < bl ? al : bl;
    // memcmp is skipped on zero length, where an absent part's pointer may be null.
    int result = common == 0 ? 0 : memcmp(a, b, common);
    if (result != 0) return result;
    // For "ab" against "abc" the two bytes tie, so the shorter sorts first and the result is -1.
    return al < bl ? -1 : al > bl ? 1 : 0;
}

std::string decode(const char *data, size_t size)
{
    std::string result;
    Filter::String sink(&result);
    Filter::UrlDecode decoder(&sink);
    decoder.process(data, size, false);
    return result;
}

}

Url::Url(const char *text, size_t length)
    : _text(withoutFragment(text, length)), _pointers(_text.data(), _text.size()), _hostname(makeHostname(true))
{}

// A null location resolves as an empty reference, which gives the base again without a fragment.
Url::Url(const Url &base, const char *location)
    : _text(withoutFragment(resolveReference(base.str(), location != nullptr ? location : ""))),
      _pointers(_text.data(), _text.size()), _hostname(makeHostname(false))
{}

// _pointers is rebuilt instead of copied, because the other's positions point into the other's
// string.
Url::Url(const Url &other) : _text(other._text), _hostname(other._hostname)
{
    _pointers.reset(_text.data(), _text.size());
}

Url::Url(Url &&other) : _text(std::move(other._text)), _hostname(std::move(other._hostname))
{
    // a short text may have moved out of the other string's own buffer
    _pointers.reset(_text.data(), _text.size());
    other._pointers.reset(other._text.data(), other._text.size());
}

Url &Url::operator=(const Url &other)
{
    if (this == &other) return *this;
    _text = other._text;
    _hostname = other._hostname;
    _pointers.reset(_text.data(), _text.size());
    return *this;
}

Url &Url::operator=(Url &&other)
{
    // The guard keeps a self-move from emptying the text.
    if (this == &other) return *this;
    _text = std::move(other._text);
    _hostname = std::move(other._hostname);
    _pointers.reset(_text.data(), _text.size());
    other._pointers.reset(other._text.data(), other._text.size());
    return *this;
}

Zorvane::Dns::Hostname Url::makeHostname(bool strict) const
{
    size_t portLength = _pointers.portLength();
    unsigned port = 0;
    for (size_t i = 0; i < portLength; ++i) {
        char c = _pointers.port()[i];
        // A non-digit pushes the value past 65535, so the check below rejects "8a" as it rejects
        // "70000". Stopping early also keeps the unsigned value from wrapping.
        port = c >= '0' && c <= '9' ? port * 10 + unsigned(c - '0') : highestPort + 1;
        if (port > highestPort) break;
    }
    // an empty host would be no host to connect to, a zero byte would cut the host name
    // short of what the text shows, and a port that wraps would be another port
    bool cut = memchr(_pointers.host(), '\0', _pointers.hostLength()) != nullptr;
    if (_pointers.hostLength() == 0 || cut || port > highestPort)
        throw std::runtime_error("Invalid URL " + Excerpt(_text.data(), _text.size()).str());
    std::string host(_pointers.host(), _pointers.hostLength());
    return Zorvane::Dns::Hostname(host.c_str(), strict);
}

void Url::replace(std::string text)
{
    _text = std::move(text);
    _pointers.reset(_text.data(), _text.size());
}

uint16_t Url::port() const
{
    // Stops at the first non-digit and returns what it has read, so an empty port gives 0.
    unsigned port = 0;
    size_t length = _pointers.portLength();
    for (size_t i = 0; i < length; ++i) {
        char c = _pointers.port()[i];
        if (c < '0' || c > '9') break;
        port = port * 10 + unsigned(c - '0');
        if (port > highestPort) break;
    }
    return uint16_t(port);
}

uint16_t Url::effectiveport() const
{
    // An explicit port wins; only http and https have defaults, and any other scheme gives 0.
    if (_pointers.port() != nullptr) return port();
    if (startsWith(_text, "https://")) return httpsPort;
    if (startsWith(_text, "http://")) return httpPort;
    return 0;
}

int Url::compare(const Url &other) const
{
    // Orders by scheme ignoring case, then user and password bytewise, then host ignoring case,
    // then port, then the rest bytewise.
    const Pointers &a = _pointers, &b = other._pointers;
    size_t as = a.schemeLength(), bs = b.schemeLength();
    // Only the shared length is compared first: "http" and "https" tie there, and the shorter
    // scheme then sorts first.
    int result = strncasecmp(a.text(), b.text(), as < bs ? as : bs);
    if (result != 0) return result;
    if (as != bs) return as < bs ? -1 : 1;
    result = compareBytes(a.user(), a.userLength(), b.user(), b.userLength());
    if (result != 0) return result;
    result = compareBytes(a.password(), a.passwordLength(), b.password(), b.passwordLength());
    if (result != 0) return result;
    const char *ah = _hostname.ascii(), *bh = other._hostname.ascii();
    result = strcasecmp(ah != nullptr ? ah : "", bh != nullptr ? bh : "");
    if (result != 0) return result;
    uint16_t ap = port(), bp = other.port();
    if (ap != bp) return ap < bp ? -1 : 1;
    // the path with its query; a query without a path compares from its "?"
    auto rest = [](const Pointers &p) {
        if (p.path() != nullptr) return p.path();
        if (p.query() != nullptr) return p.query() - 1;
        return p.text() + p.length();
    };
    const char *ar = rest(a), *br = rest(b);
    return compareBytes(ar, size_t(a.text() + a.length() - ar), br, size_t(b.text() + b.length() - br));
}

void Url::encode(const char *text, size_t length)
{
    Filter::String sink(&_text);
    Filter::UrlEncode encoder(&sink);
    encoder.process(text, length, false);
    // the string may have moved: the positions must never point into freed memory
    _pointers.reset(_text.data(), _text.size());
}

void Url::traverse(const std::function<bool(const Param &)> &function) const
{
    const char *query = _pointers.query();
    if (query == nullptr) return;
    const char *end = _text.data() + _text.size();
    // an empty pair after the last "&" is not visited; empty pairs elsewhere are
    for (const char *pair = query; pair < end;) {
        // For "a=1&&b" the pairs are "a=1", "" and "b". A pair without "=" takes its whole text as
        // the name and gets an empty value.
        const char *ampersand = static_cast<const char *>(memchr(pair, '&', size_t(end - pair)));
        const char *pairEnd = ampersand != nullptr ? ampersand : end;
        const char *equals = static_cast<const char *>(memchr(pair, '=', size_t(pairEnd - pair)));
        const char *nameEnd = equals != nullptr ? equals : pairEnd;
        const char *value = equals != nullptr ? equals + 1 : pairEnd;
        Param param(pair, size_t(pairEnd - pair), decode(pair, size_t(nameEnd - pair)),
                    decode(value, size_t(pairEnd - value)));
        if (!function(param)) return;
        if (ampersand == nullptr) return;
        pair = ampersand + 1;
    }
}

bool Url::contains(const char *name) const
{
    bool found = false;
    traverse([&](const Param &param) {
        // found is overwritten on each pair, but the walk stops as soon as it becomes true.
        found = param.name() == name;
        return !found;
    });
    return found;
}

std::string Url::get(const char *name) const
{
    std::string value;
    traverse([&](const Param &param) {
        // Only the first pair with the name counts; a missing name and an empty value both give
        // "".
        if (param.name() != name) return true;
        value = param.value();
        return false;
    });
    return value;
}

void Url::remove(const char *name)
{
    // queryLength 0 covers both no "?" and an empty query, so "x?" keeps its "?".
    if (_pointers.queryLength() == 0) return;
    std::string kept;
    traverse([&](const Param &param) {
        if (param.name() == name) return true;
        if (!kept.empty()) kept += '&';
        kept.append(param.data(), param.size());
        return true;
    });
    size_t queryStart = size_t(_pointers.query() - _text.data());
    // without pairs the "?" goes too
    std::string text(_text, 0, kept.empty() ? queryStart - 1 : queryStart);
    replace(text + kept);
}

void Url::add(const char *name, const char *value)
{
    bool hasQuery = _pointers.query() != nullptr;
    if (_pointers.path() == nullptr && !hasQuery) _text += "/?";
    else if (!hasQuery) _text += '?';
    else if (_text.back() != '&' && _text.back() != '?') _text += '&';
    encode(name, strlen(name));
    // This raw append may move the string, but the encode that follows resets the pointers.
    _text += '=';
    encode(value, strlen(value));
}

void Url::path(const char *path, size_t length)
{
    const char *text = _text.data();
    const char *cut = _pointers.path();
    // Without a path, the cut falls before the "?" or at the end of the text.
    if (cut == nullptr) cut = _pointers.query() != nullptr ? _pointers.query() - 1 : text + _text.size();
    std::string result(text, size_t(cut - text));
    if (length > 0) {
        if (path[0] != '/') result += '/';
        result.append(path, length);
    }
    // An empty query is dropped along with its "?".
    if (_pointers.queryLength() > 0) {
        result += '?';
        result.append(_pointers.query(), _pointers.queryLength());
    }
    replace(std::move(result));
}

}
