#pragma once
#include <stdexcept>
#include <string>

namespace Zorvane::Mime {

/**
 *  The instance number of an ARC header: leading white space and a sign
 *  allowed, reading stops at the first non-digit. A text without a number or
 *  a number beyond int throws a runtime error "stoi", never the standard
 *  logic errors, so callers that catch bad input catch this too.
 */
inline int instanceNumber(const std::string &text)
{
    try {
        return std::stoi(text);
    } catch (const std::logic_error &error) {
        throw std::runtime_error(error.what());
    }
}

}
