/*
 * Finds where the scheme, user, password, host, port, path and query lie in a URL text it does not
 * own, in one forward scan that starts at the "://". Only start positions are stored; each length
 * comes from the start of the next part present or from the text end, and authorityEnd gives where
 * host and port stop. reset clears every position first, because initialize sets only the parts it
 * finds and would otherwise leave those of an earlier text.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "browse/connection/excerpt.h"
#include "browse/url/url.h"

namespace Zorvane::Browse {

namespace {

constexpr char separator[] = "://";
constexpr size_t separatorLength = sizeof separator - 1;

/** the first byte from the set between from and end, or end */
const char *firstOf(const char *from, const char *end, const char *set)
{
    for (const char *p = from; p < end; ++p)
        if (strchr(set, *p) != nullptr && *p != '\0') return p;
    return end;
}

}

Url::Pointers::Pointers(const char *text, size_t length)
{
    if (!initialize(text, length)) throw std::runtime_error("Invalid URL " + Excerpt(text, length).str());
}

bool Url::Pointers::reset(const char *text, size_t length)
{
    *this = Pointers();
    return initialize(text, length);
}

bool Url::Pointers::initialize(const char *text, size_t length)
{
    _text = text;
    _length = length;
    const char *e = end();
    const char *found = std::search(text, e, separator, separator + separatorLength);
    if (found == e) return false;
    _host = found + separatorLength;

    const char *p = firstOf(_host, e, ":@/?");
    if (p < e && *p == ':') {
        // a colon before an "@" of the same authority separates user and password
        const char *q = firstOf(p + 1, e, "/?@");
        if (q < e && *q == '@') p = q;
    }
    if (p < e && *p == '@') {
        _user = _host;
        const char *colon = static_cast<const char *>(memchr(_user, ':', size_t(p - _user)));
        if (colon != nullptr) _password = colon + 1;
        _host = p + 1;
        p = firstOf(_host, e, ":/?");
    }
    if (p < e && *p == ':') {
        _port = p + 1;
        p = firstOf(_port, e, "/?");
    }
    // Nothing follows the authority, so the URL has neither path nor query.
    if (p == e) return true;
    if (*p == '/') {
        _path = p;
        p = static_cast<const char *>(memchr(p, '?', size_t(e - p)));
        if (p == nullptr) return true;
    }
    _query = p + 1;
    return true;
}

const char *Url::Pointers::authorityEnd() const
{
    if (_path != nullptr) return _path;
    // Without a path the authority stops at the "?", one byte before the query start.
    if (_query != nullptr) return _query - 1;
    return end();
}

size_t Url::Pointers::schemeLength() const
{
    if (_text == nullptr || _host == nullptr) return 0;
    return size_t((_user != nullptr ? _user : _host) - separatorLength - _text);
}

size_t Url::Pointers::userLength() const
{
    if (_user == nullptr) return 0;
    // The user stops one byte before the password (its ":") or before the host (the "@").
    return size_t((_password != nullptr ? _password : _host) - 1 - _user);
}

size_t Url::Pointers::passwordLength() const { return _password == nullptr ? 0 : size_t(_host - 1 - _password); }

size_t Url::Pointers::hostLength() const
{
    if (_host == nullptr) return 0;
    // The host stops at the colon before the port, otherwise where the authority ends.
    return size_t((_port != nullptr ? _port - 1 : authorityEnd()) - _host);
}

size_t Url::Pointers::portLength() const { return _port == nullptr ? 0 : size_t(authorityEnd() - _port); }

size_t Url::Pointers::pathLength() const { return _path == nullptr ? 0 : size_t(end() - _path); }

size_t Url::Pointers::queryLength() const { return _query == nullptr ? 0 : size_t(end() - _query); }

}
