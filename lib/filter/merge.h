#pragma once
#include <string>

#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Replaces every run of bytes from a set by one copy of a replacement, also
 *  when the run is split over blocks.
 */
class Merge : public Filter
{
private:
    std::string _set;
    std::string _replacement;
    bool _inRun = false;

public:
    Merge(Result *next, std::string set, std::string replacement)
        : Filter(next), _set(std::move(set)), _replacement(std::move(replacement))
    {}

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
};

}
