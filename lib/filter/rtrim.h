#pragma once
#include <string>

#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Removes the bytes of a set at the end of the stream: trailing set bytes
 *  are held until a byte outside the set follows, and dropped when the
 *  stream ends (flush does not release them).
 */
class Rtrim : public Filter
{
private:
    std::string _set;
    std::string _held;

public:
    Rtrim(Result *next, std::string set) : Filter(next), _set(std::move(set)) {}

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
};

}
