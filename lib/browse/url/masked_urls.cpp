#include "browse/url/masked_urls.h"

#include <cstring>

namespace {

constexpr const char *schemeEnd = "://";
constexpr const char *mask = "***";

// where a URL quoted in a text ends; an "@" before it ends the user
// information, even after a "/" that a password may hold unescaped
constexpr const char *urlEnd = " \t\r\n\"'<>";

// how an error text marks a quote that was cut short
constexpr const char *cut = "...";

bool endsWith(const std::string &text, size_t end, const char *suffix)
{
    size_t size = strlen(suffix);
    return end >= size && text.compare(end - size, size, suffix) == 0;
}

}

namespace Zorvane::Browse {

MaskedUrls::MaskedUrls(std::string text) : _text(std::move(text))
{
    size_t position = 0;
    while ((position = _text.find(schemeEnd, position)) != std::string::npos) {
        size_t start = position + strlen(schemeEnd);
        size_t end = _text.find_first_of(urlEnd, start);
        if (end == std::string::npos) end = _text.size();
        size_t at = end == start ? std::string::npos : _text.rfind('@', end - 1);
        if (at != std::string::npos && at >= start) {
            _text.replace(start, at - start, mask);
            end = start + strlen(mask) + (end - at);
        } else if (endsWith(_text, end, cut)) {
            // cut before its "@" could show: the whole rest may be a password
            _text.replace(start, end - start, mask);
            end = start + strlen(mask);
        }
        position = end;
    }
}

}
