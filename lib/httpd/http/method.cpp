/*
 * Recognises the request method as an exact, case-sensitive prefix of the request line, trying
 * each name in table order. It also records where the request target begins, after the spaces that
 * follow the name.
 */
#include "httpd/http/method.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace Zorvane::Httpd {

namespace {

// indexed by the method code; tried in this order
constexpr std::string_view names[] = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH",
};
constexpr int count = sizeof(names) / sizeof(names[0]);
static_assert(count == Method::patch + 1, "one name per method code");

constexpr size_t shortestHead = 3;

}

Method::Method(const char *text, size_t size)
{
    // Fewer bytes than the shortest name can hold no method.
    if (size < shortestHead) throw std::runtime_error("HTTP method not recognized");
    const std::string_view head(text, size);
    for (int code = 0; code < count; ++code) {
        const auto name = names[code];
        if (!head.starts_with(name)) continue;
        // A recognised name needs a space after it, so a bare "GET" or "GETX /" throws.
        if (size == name.size() || text[name.size()] != ' ') throw std::runtime_error("resource missing in header");
        _code = code;
        // For "GET  /x", _end moves from 3 past both spaces to 5.
        _end = name.size();
        while (_end < size && text[_end] == ' ') ++_end;
        return;
    }
    throw std::runtime_error("HTTP method not recognized");
}

const char *Method::name(int code)
{
    if (code < 0 || code >= count) return "<not recognized>";
    return names[code].data();
}

}
