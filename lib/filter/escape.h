#pragma once
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Puts an escape character before every byte of a set (not copied; a zero
 *  byte always counts as a member).
 */
class Escape : public Filter
{
private:
    const char *_set;
    char _escape;

public:
    Escape(Result *next, const char *set, char escape) : Filter(next), _set(set), _escape(escape) {}

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
};

}
