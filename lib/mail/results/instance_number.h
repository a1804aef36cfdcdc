#pragma once
#include <cctype>
#include <climits>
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

/**
 *  The same without a throw: false where the other throws.
 */
inline bool instanceNumber(const std::string &text, int &number)
{
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at])) == 0) return false;
    long long value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return false;
    number = int(value);
    return true;
}

}
