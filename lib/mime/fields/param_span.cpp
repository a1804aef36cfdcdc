/*
 * Finds a parameter's value. A token stays where it stands, a quoted string without escapes is its
 * inside, and any other quoted string is unescaped onto the buffer's end.
 */
#include "mime/fields/param_span.h"

#include "mime/fields/quoted_string.h"

namespace Zorvane::Mime {

ParamSpan ParamSpan::value(const char *text, size_t offset, size_t size, std::string &buffer)
{
    const char *start = text + offset;
    if (size == 0 || start[0] != '"') return {offset, size, false};
    if (QuotedString::literal(start, size)) return {offset + 1, size - 2, false};
    const size_t from = buffer.size();
    bool eightbit = false;
    QuotedString::unescape(start, size, buffer, eightbit);
    return {from, buffer.size() - from, true};
}

}
