#pragma once
#include <string>

#include "filter/string.h"

namespace Zorvane::Mime {

/**
 *  A string sink over a string of its own, for writing a value into a string.
 */
class ToString : public Filter::String
{
private:
    std::string _text;

public:
    ToString() : Filter::String(&_text) {}
    ToString(const ToString &) = delete;
    ToString &operator=(const ToString &) = delete;
    ~ToString() override = default;

    const std::string &text() const { return _text; }
};

}
