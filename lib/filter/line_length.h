#pragma once
#include "filter/buffer_size.h"
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  A filter that knows the size of the output line it is on, so that header
 *  writers can decide where to fold.
 */
class LineLength : public Filter
{
public:
    using Filter::Filter;

    // the current line as bytes and characters (7-bit bytes and UTF-8 lead bytes)
    virtual BufferSize size() const = 0;
};

}
