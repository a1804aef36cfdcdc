#include "filter/force_end.h"

#include <cstring>

namespace Zorvane::Filter {

bool ForceEnd::endsWith(const char *data, size_t size, size_t k) const
{
    // the block alone ends with the first k bytes of the terminator
    if (k <= size) return std::memcmp(data + size - k, _terminator, k) == 0;
    // the block is the terminator's bytes k - size to k, and the stream
    // before it ended with the terminator's first k - size bytes
    size_t before = k - size;
    if (before > _matched) return false;
    if (std::memcmp(data, _terminator + before, size) != 0) return false;
    return std::memcmp(_terminator + _matched - before, _terminator, before) == 0;
}

size_t ForceEnd::process(const char *data, size_t size, bool persistent)
{
    if (size > 0) {
        size_t k = _size;
        while (k > 0 && !endsWith(data, size, k)) --k;
        _matched = k;
    }
    return _next->append(data, size, persistent);
}

ForceEnd::~ForceEnd()
{
    if (_matched < _size) _next->append(_terminator + _matched, _size - _matched, true);
}

}
