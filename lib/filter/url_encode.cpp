#include "filter/url_encode.h"

#include "filter/run.h"

namespace Zorvane::Filter {

namespace {

// the C locale's alphanumeric test and the four unreserved marks
bool unreserved(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c == '-' || c == '.' || c == '_' || c == '~';
}

}

size_t UrlEncode::process(const char *data, size_t size, bool persistent)
{
    Run run(_next, data, persistent);
    const char *end = data + size;
    for (const char *p = data; p < end; ++p) {
        if (unreserved(*p)) continue;
        run.cut(p, 1);
        if (*p == ' ') {
            run.insert("+", 1, true);
            continue;
        }
        PercentEscape escape(static_cast<unsigned char>(*p));
        run.insert(escape.data(), PercentEscape::size, false);
    }
    run.cut(end);
    return run.count();
}

size_t UrlEncode::size(const char *data, size_t size)
{
    size_t encoded = size;
    const char *end = data + size;
    // a space takes one byte as "+", every other byte that does not pass takes three
    for (const char *p = data; p < end; ++p)
        if (!unreserved(*p) && *p != ' ') encoded += PercentEscape::size - 1;
    return encoded;
}

}
