#include "filter/replace.h"
#include "filter/run.h"
#include <cstring>

namespace Zorvane::Filter {

Replace::Replace(Result *next, const char *search, const char *replacement)
    : Filter(next), _search(search), _replacement(replacement), _searchSize(std::strlen(search)),
      _replacementSize(std::strlen(replacement))
{
}

size_t Replace::process(const char *data, size_t size, bool persistent)
{
    if (size == 0 || _searchSize == 0) return size == 0 ? 0 : _next->append(data, size, persistent);
    Run run(_next, data, persistent);
    // matched bytes that came from earlier blocks and were held back
    size_t held = _matched;
    const char *end = data + size;
    for (const char *p = data; p < end; ++p) {
        if (*p == _search[_matched]) {
            if (++_matched < _searchSize) continue;
            run.cut(p + 1 - (_searchSize - held), _searchSize - held);
            run.insert(_replacement, _replacementSize, false);
            _matched = held = 0;
            continue;
        }
        // the broken match: its held bytes go out before this block's
        if (held > 0) run.insert(_search, held, false);
        held = 0;
        // the breaking byte may start a new match
        _matched = *p == _search[0] ? 1 : 0;
    }
    run.cut(end - (_matched - held));
    return run.count();
}

Replace::~Replace()
{
    if (_matched > 0) _next->append(_search, _matched, false);
}

}
