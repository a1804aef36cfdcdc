/*
 * Reads and writes a Content-ID value. find skips leading white space and returns the span from
 * '<' to the first '>' after it. parse turns an empty span into an exception and copies the span.
 * Both encode forms append the stored text unchanged, the second through wrapped.
 */
#include "mime/fields/content_id.h"

#include <cctype>
#include <stdexcept>

#include "mime/fields/wrapped.h"

namespace Zorvane::Mime {

std::string_view ContentID::find(const char *text, size_t length)
{
    size_t start = 0;
    while (start < length && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    if (start < length && text[start] == '<') {
        for (size_t end = start + 1; end < length; ++end) {
            if (std::iscntrl(static_cast<unsigned char>(text[end]))) break;
            // For "  <a@b> x" of length 9, start is 2 and end is 6, so the view is the 5 bytes
            // "<a@b>" and the text after it is ignored.
            if (text[end] == '>') return {text + start, end - start + 1};
        }
    }
    // Any of these gives the empty view that parse refuses: no '<' after the white space, no '>'
    // before the end, or a control character met first.
    return {};
}

std::string ContentID::parse(const char *text, size_t length)
{
    const std::string_view id = find(text, length);
    if (id.empty()) throw std::runtime_error("Invalid content-id: " + std::string(text, length));
    return std::string(id);
}

size_t ContentID::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    (void)capabilities;
    return result->append(_id.data(), _id.size(), persistent);
}

size_t ContentID::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    return wrapped(capabilities, result,
                   [&](Filter::WordWrap *wrap) { return wrap->append(_id.data(), _id.size(), persistent); });
}

}
