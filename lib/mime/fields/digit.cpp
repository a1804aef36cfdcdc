/*
 * Reads the leading decimal digits of a text into an int and records how many bytes they took;
 * with no digit, both stay zero.
 */
#include "mime/fields/digit.h"

#include <string>

namespace Zorvane::Mime {

Digit::Digit(const char *text, size_t length)
{
    size_t end = 0;
    while (end < length && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == 0) return;
    _value = std::stoi(std::string(text, end));
    _size = end;
}

}
