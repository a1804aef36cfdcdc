#pragma once
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Makes sure the stream ends with a terminator (not copied): at destruction
 *  the part of the terminator that the stream does not already end with is
 *  appended.
 */
class ForceEnd : public Filter
{
private:
    const char *_terminator;
    size_t _size;
    // how many first bytes of the terminator the stream ends with
    size_t _matched = 0;

    bool endsWith(const char *data, size_t size, size_t k) const;

public:
    ForceEnd(Result *next, const char *terminator, size_t size) : Filter(next), _terminator(terminator), _size(size) {}
    ~ForceEnd() override;

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
};

}
