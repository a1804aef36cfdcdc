#include "mail/multipart/multipart.h"

#include <cstring>

#include "mail/multipart/boundary.h"
#include "mail/multipart/empty.h"

namespace Zorvane::Mime {

Multipart::Multipart(const char *text, size_t length, const Separator &separator)
{
    size_t start = 0, line = 0;
    while (line < length && !_closed) {
        auto lf = static_cast<const char *>(std::memchr(text + line, '\n', length - line));
        size_t end = lf ? static_cast<size_t>(lf - text) + 1 : length;
        Boundary boundary(text + line, end - line);
        if (boundary == separator) {
            _parts.emplace_back(text + start, line - start, end - start);
            _closed = boundary.closing();
            start = end;
        }
        line = end;
    }
    _rest = text + start;
    _restSize = length - start;
}

Preamble Multipart::preamble() const { return _parts.empty() ? empty_preamble() : Preamble(_parts.front()); }

}
