#pragma once
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Passes the stream through and appends a text (not copied; it must outlive
 *  the filter) when destroyed, even when no data went through.
 */
class Append : public Filter
{
private:
    const char *_text;
    size_t _size;

public:
    Append(Result *next, const char *text, size_t size) : Filter(next), _text(text), _size(size) {}
    ~Append() override { _next->append(_text, _size, true); }
};

}
