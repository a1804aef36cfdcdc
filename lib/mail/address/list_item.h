#pragma once
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "filter/word_wrap.h"
#include "mime/fields/capabilities.h"
#include "mime/fields/mess.h"

namespace Zorvane::Mime {

// reads one item of a list; an item that throws passes the error on with
// strict, and is otherwise skipped up to the next stop character (comments
// and quoted strings stepped over whole)
template <typename Read> size_t read_item(bool strict, const char *text, size_t length, const char *stops, Read &&read)
{
    try {
        return read(text, length);
    } catch (const std::exception &) {
        if (strict) throw;
        return Mess(text, length, stops).size();
    }
}

// an item must be followed by the end of the text or by one of the stop characters
inline void check_followed(const char *text, size_t length, size_t used, const char *stops)
{
    if (used < length && !std::strchr(stops, text[used])) throw std::runtime_error("characters left behind target");
}

// reads one item (read(text, length) returns the characters it used) and
// keeps where it starts in base; it must be followed by the end of the text
// or by a stop character, which are also where a broken item's skip ends.
// Without strict, an item that broken(text, span) tells refused for certain
// is skipped without being read: a list may hold millions, and each read
// that fails costs an exception
template <typename Read, typename Broken>
size_t read_into(std::vector<size_t> &starts, const char *base, bool strict, const char *text, size_t length,
                 const char *stops, Broken &&broken, Read &&read)
{
    if (!strict) {
        const size_t span = Mess(text, length, stops).size();
        if (broken(text, span)) return span;
    }
    return read_item(strict, text, length, stops, [&](const char *data, size_t left) {
        const size_t used = read(data, left);
        check_followed(data, left, used, stops);
        starts.push_back(size_t(data - base));
        return used;
    });
}

// writes the items separated by ", " into a sink (a plain sink or a word
// wrapper); an item is made for the call, so its text is never persistent
template <typename Items, typename Sink>
size_t encode_separated(const Items &items, const Capabilities &capabilities, Sink *result)
{
    size_t count = 0;
    bool first = true;
    for (const auto &item : items) {
        if (!first) count += result->append(", ", 2, true);
        count += item->encode(capabilities, result, false);
        first = false;
    }
    return count;
}

// the same through a word wrapper that continues the line of a line-length tracker
template <typename Items>
size_t encode_wrapped(const Items &items, const Capabilities &capabilities, Filter::LineLength *result)
{
    Filter::WordWrap wrap(result, capabilities.maximum(), capabilities.preferred(), result->size());
    size_t count = encode_separated(items, capabilities, &wrap);
    wrap.flush();
    return count;
}

// true under UTF-8, else when every item is encodable
template <typename Items> bool all_encodable(const Items &items, const Capabilities &capabilities)
{
    if (capabilities.eightbit) return true;
    for (const auto &item : items)
        if (!item->encodable(capabilities)) return false;
    return true;
}

}
