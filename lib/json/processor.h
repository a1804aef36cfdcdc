#pragma once
#include <cstddef>

namespace Zorvane::JSON {

/**
 *  A sink for JSON text written in pieces by Value::dumpto.
 */
class Processor
{
public:
    virtual ~Processor() = default;

    // takes a piece of text; returns the number of bytes taken
    virtual size_t write(const char *text, size_t size) = 0;
};

}
