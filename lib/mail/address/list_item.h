#pragma once
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter/converters.h"
#include "filter/word_wrap.h"
#include "mail/address/fault.h"
#include "mime/fields/capabilities.h"
#include "mime/fields/mess.h"
#include "toolbox/huge_pages.h"

namespace Zorvane::Mime {

// the copy of its text a list keeps: a field of millions of items is
// written once, in order, and a fault per 4 KiB page cost more than the copy
inline std::string list_text(const char *text, size_t length)
{
    std::string copy;
    copy.reserve(length);
    Toolbox::preferHugePages(copy.data(), copy.capacity());
    copy.assign(text, length);
    return copy;
}

// the same held for the list and its items, placed with the message's Budget
// at the bytes it was copied from (or at keys of its own), so that a word read
// from it is charged once with them however many lists and items read it;
// taken out of the Budget when the last holder lets it go
inline std::shared_ptr<const std::string> placed_list_text(const char *text, size_t length,
                                                           const std::shared_ptr<Filter::Converters::Budget> &budget)
{
    struct Placed
    {
        std::string text;
        std::shared_ptr<Filter::Converters::Budget> budget;
        const char *placed = nullptr;

        Placed() = default;
        Placed(const Placed &) = delete;
        Placed &operator=(const Placed &) = delete;
        ~Placed()
        {
            if (placed != nullptr) budget->unplace(placed);
        }
    };
    auto held = std::make_shared<Placed>();
    held->text = list_text(text, length);
    held->budget = budget;
    held->placed = budget->place(held->text.data(), held->text.size(), text);
    return std::shared_ptr<const std::string>(held, &held->text);
}

// whether an item that used so many characters is followed by the end of
// the text or by one of the stop characters, as every item must be
inline bool followed(const char *text, size_t length, size_t used, const char *stops)
{
    return used >= length || std::strchr(stops, text[used]) != nullptr;
}

// the characters up to the first stop after those an item used
inline size_t skipped(const char *text, size_t length, size_t used, const char *stops)
{
    if (used >= length) return length;
    return used + Mess(text + used, length - used, stops).size();
}

// reads one item (read(text, length, fault) returns the characters it used,
// and tells what it refuses in fault rather than throwing) and keeps where it
// starts in base. With strict the item's error, or "characters left behind
// target" for one not followed as it must be, is told in refused and the
// list ends there (0). Without it a broken item is skipped up to the next
// stop character (comments and quoted strings stepped over whole) at no
// exception, since a list may hold millions: one that broken(text, span)
// tells refused for certain is not even read. What a refused item used (a
// group, its members and commas) is stepped over with it, never read again
// as the start of the next item
template <typename Starts, typename Read, typename Broken>
size_t read_into(Starts &starts, const char *base, bool strict, const char *text, size_t length, const char *stops,
                 Fault &refused, Broken &&broken, Read &&read)
{
    if (!strict) {
        const size_t span = Mess(text, length, stops).size();
        if (broken(text, span)) return span;
    }
    Fault fault;
    const size_t used = read(text, length, fault);
    if (!fault && followed(text, length, used, stops)) {
        starts.push_back(size_t(text - base));
        return used;
    }
    if (!strict) return std::max(Mess(text, length, stops).size(), skipped(text, length, used, stops));
    if (fault) refused = fault;
    else refused.text("characters left behind target");
    return 0;
}

// what a strict list that stopped before the end of its text tells, after what its items told
inline void stopped(Fault &refused, size_t consumed, size_t length)
{
    if (!refused && consumed < length) refused.text("Did not manage to process everything");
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
