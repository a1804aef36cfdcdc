#pragma once
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Writes every byte that is not printable ASCII, or that is in the set
 *  (not copied; may be null), as "%" and two lowercase hexadecimal digits.
 */
class HexEncode : public Filter
{
private:
    const char *_set;

public:
    HexEncode(Result *next, const char *set) : Filter(next), _set(set) {}

    // whether a byte passes unencoded
    bool allowed(char c) const;

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
};

}
