/*
 * Holds the trailing set bytes of each block in a string and releases them ahead of the next block
 * that has a byte outside the set. A block made only of set bytes just adds to the held string.
 */
#include "filter/rtrim.h"

namespace Zorvane::Filter {

size_t Rtrim::process(const char *data, size_t size, bool persistent)
{
    size_t last = size;
    while (last > 0 && _set.find(data[last - 1]) != std::string::npos) --last;
    if (last == 0) {
        _held.append(data, size);
        return 0;
    }
    size_t count = _held.empty() ? 0 : _next->append(_held.data(), _held.size(), false);
    _held.assign(data + last, size - last);
    return count + _next->append(data, last, persistent);
}

}
