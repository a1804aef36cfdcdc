/*
 * Builds EmptyLine, measuring the blank line that closes a header block.
 */
#include "mail/header/errors.h"

#include <cstring>

namespace Zorvane::Mime {

namespace {

// Counts through the first LF, or the whole length when there is none, and zero for null text.
size_t emptyLineLength(const char *text, size_t length)
{
    if (text == nullptr) return 0;
    auto lf = static_cast<const char *>(std::memchr(text, '\n', length));
    return lf ? static_cast<size_t>(lf - text) + 1 : length;
}

}

EmptyLine::EmptyLine(const char *text, size_t length)
    : std::runtime_error("Empty line"), _text(text), _length(emptyLineLength(text, length))
{}

}
