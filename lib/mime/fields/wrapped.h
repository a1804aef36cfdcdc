#pragma once
#include "filter/line_length.h"
#include "filter/word_wrap.h"
#include "mime/fields/capabilities.h"
#include "mime/fields/params.h"

namespace Zorvane::Mime {

// writes a field value through a word wrapper in front of a line-length
// tracker, starting as at the start of a line; the wrapper's last word is
// written when it goes
template <typename Write> size_t wrapped(const Capabilities &capabilities, Filter::LineLength *result, Write &&write)
{
    Filter::WordWrap wrap(result, capabilities.maximum(), capabilities.preferred(), result->size());
    return write(&wrap);
}

// writes a field's own text and then its parameters, into a plain sink or
// a line-length tracker
template <typename Sink>
size_t withParams(const char *text, size_t length, const Params &params, const Capabilities &capabilities, Sink *result,
                  bool persistent)
{
    size_t count = result->append(text, length, persistent);
    return count + params.encode(capabilities, result, persistent);
}

// the same through a word wrapper in front of a line-length tracker
inline size_t wrappedWithParams(const char *text, size_t length, const Params &params, const Capabilities &capabilities,
                                Filter::LineLength *result, bool persistent)
{
    return wrapped(capabilities, result, [&](Filter::WordWrap *wrap) {
        return withParams(text, length, params, capabilities, static_cast<Filter::LineLength *>(wrap), persistent);
    });
}

}
