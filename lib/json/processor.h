#pragma once
#include <cstddef>
#include <string>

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

// collects the pieces in one string
class StringProcessor : public Processor
{
public:
    std::string text;

    size_t write(const char *piece, size_t size) override
    {
        text.append(piece, size);
        return size;
    }
};

}
