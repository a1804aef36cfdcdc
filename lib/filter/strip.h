#pragma once
#include "filter/byte_set.h"
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Drops the bytes of a set (a C string, read once; a zero byte always counts as a
 *  member).
 */
class Strip : public Filter
{
private:
    ByteSet _set;

public:
    Strip(Result *next, const char *set) : Filter(next), _set(set) {}

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
};

}
