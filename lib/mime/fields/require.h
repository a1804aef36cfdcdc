#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>

namespace Zorvane::Mime {

/**
 *  Checks that a required delimiter stands at a position of a text; throws
 *  "missing " and the delimiter otherwise.
 */
class Require
{
public:
    Require() = default;
    Require(const char *text, size_t length, size_t position, char required)
    {
        if (position >= length || text[position] != required)
            throw std::runtime_error(std::string("missing ") + required);
    }
    virtual ~Require() = default;
};

}
