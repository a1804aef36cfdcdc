#include "mail/multipart/multipart.h"

#include <cstring>

#include "mail/multipart/boundary.h"
#include "mail/multipart/empty.h"

namespace Zorvane::Mime {

namespace {

/** calls found(line, end) for each line of the text that is a boundary line of the separator, up to the closing one */
template <typename Found> void boundaries(const char *text, size_t length, const Separator &separator, Found &&found)
{
    for (size_t line = 0; line < length;) {
        auto lf = static_cast<const char *>(std::memchr(text + line, '\n', length - line));
        const size_t end = lf ? static_cast<size_t>(lf - text) + 1 : length;
        const Boundary boundary(text + line, end - line);
        if (boundary == separator && !found(line, end, boundary.closing())) return;
        line = end;
    }
}

}

Multipart::Multipart(const char *text, size_t length, const Separator &separator)
{
    // counted first, so that the parts are one block of the size they take, never copied as it grows
    size_t count = 0;
    boundaries(text, length, separator, [&](size_t, size_t, bool closing) {
        ++count;
        return !closing;
    });
    _parts.reserve(count);
    size_t start = 0;
    boundaries(text, length, separator, [&](size_t line, size_t end, bool closing) {
        _parts.emplace_back(text + start, line - start, end - start);
        _closed = closing;
        start = end;
        return !closing;
    });
    _rest = text + start;
    _restSize = length - start;
}

Preamble Multipart::preamble() const { return _parts.empty() ? empty_preamble() : Preamble(_parts.front()); }

}
