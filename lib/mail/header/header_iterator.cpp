/*
 * Forward and reverse positions in a Header share one step count: position() maps it to a top-down
 * index, and advance() skips lines whose name differs from the filter.
 */
#include "mail/header/header_iterator.h"

#include <cassert>

#include "mail/header/header.h"

namespace Zorvane::Mime {

bool HeaderPosition::valid() const { return _index < _header->size(); }

// Reversed, with five lines, step 0 is index 4 and step 4 is index 0.
size_t HeaderPosition::position() const { return _reverse ? _header->size() - 1 - _index : _index; }

Line HeaderPosition::operator*() const
{
    assert(valid());
    return _header->line(position());
}

void HeaderPosition::advance()
{
    ++_index;
    if (_filter.empty()) return;
    while (valid() && !(**this).key().same(_filter)) ++_index;
}

bool HeaderPosition::operator==(const HeaderPosition &other) const
{
    if (_header != other._header) return false;
    // Any two past-the-end positions are equal, whatever their counts.
    return _index == other._index || (!valid() && !other.valid());
}

size_t HeaderPosition::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    return (**this).encode(capabilities, result, persistent);
}

}
