#include "filter/replace.h"

#include <algorithm>
#include <cstring>

#include "filter/run.h"

namespace Zorvane::Filter {

Replace::Replace(Result *next, const char *search, const char *replacement)
    : Filter(next), _search(search), _replacement(replacement), _searchSize(std::strlen(search)),
      _replacementSize(std::strlen(replacement)), _fallback(_searchSize + 1, 0)
{
    // the failure function of Knuth, Morris and Pratt
    for (size_t i = 2, border = 0; i <= _searchSize; ++i) {
        while (border > 0 && _search[i - 1] != _search[border]) border = _fallback[border];
        if (_search[i - 1] == _search[border]) ++border;
        _fallback[i] = border;
    }
}

size_t Replace::process(const char *data, size_t size, bool persistent)
{
    if (size == 0 || _searchSize == 0) return size == 0 ? 0 : _next->append(data, size, persistent);
    Run run(_next, data, persistent);
    // matched bytes that came from earlier blocks and were held back
    size_t held = _matched;
    const char *end = data + size;
    for (const char *p = data; p < end; ++p) {
        while (_matched > 0 && *p != _search[_matched]) {
            // the match shrinks to its longest part that may still grow into
            // one; the bytes it drops from its front are plain bytes. Those
            // held from earlier blocks go out before this block's; the held
            // bytes that stay are again the first bytes of the search text.
            size_t shorter = _fallback[_matched];
            size_t dropped = std::min(_matched - shorter, held);
            if (dropped > 0) run.insert(_search, dropped, false);
            held -= dropped;
            _matched = shorter;
        }
        if (*p != _search[_matched]) continue;
        if (++_matched < _searchSize) continue;
        run.cut(p + 1 - (_searchSize - held), _searchSize - held);
        run.insert(_replacement, _replacementSize, false);
        _matched = held = 0;
    }
    run.cut(end - (_matched - held));
    return run.count();
}

Replace::~Replace()
{
    if (_matched > 0) _next->append(_search, _matched, false);
}

}
