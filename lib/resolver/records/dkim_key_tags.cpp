/*
 * Parses DKIM key record text into name=value pairs separated by semicolons, trimming white space
 * around names and values and keeping only six known tags. The colon-separated lists in s=, h= and
 * t= are split by items() and searched for wanted entries by holds().
 */
#include "resolver/records/dkim_key_tags.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <stdexcept>

namespace Zorvane::Dns {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

constexpr const char *keyVersion = "DKIM1";

std::string trimmed(const char *text, size_t length)
{
    size_t start = 0;
    while (start < length && space(text[start])) ++start;
    while (length > start && space(text[length - 1])) --length;
    return std::string(text + start, length - start);
}

bool holds(const std::string &list, const std::initializer_list<std::string> &wanted)
{
    auto items = DkimKeyTags::items(list);
    return std::any_of(items.begin(), items.end(), [&wanted](const std::string &item) {
        return std::find(wanted.begin(), wanted.end(), item) != wanted.end();
    });
}

}

DkimKeyTags::DkimKeyTags(const char *text, size_t length)
{
    std::array<std::pair<const char *, std::string *>, 6> known{
        {{"v", &v}, {"k", &k}, {"s", &s}, {"h", &h}, {"p", &p}, {"t", &t}}};
    std::set<std::string> seen;
    size_t position = 0;
    while (position < length) {
        const char *equals = static_cast<const char *>(std::memchr(text + position, '=', length - position));
        // Text after the last semicolon that holds no equals sign ends parsing without error:
        // "v=DKIM1; p=x; junk" ignores "junk".
        if (!equals) break;
        size_t nameEnd = equals - text;
        // The search runs from the equals sign to the text's end; without a semicolon the value
        // runs to the end.
        const char *semicolon = static_cast<const char *>(std::memchr(equals, ';', length - nameEnd));
        size_t valueEnd = semicolon ? semicolon - text : length;
        std::string name = trimmed(text + position, nameEnd - position);
        // a repeated tag leaves the record's meaning open
        if (!seen.insert(name).second) throw std::runtime_error("invalid key record");
        for (auto &[tag, field] : known)
            if (name == tag) *field = trimmed(equals + 1, valueEnd - nameEnd - 1);
        position = semicolon ? valueEnd + 1 : length;
    }
    // A record with no v= tag is accepted; only a version that is present and differs is refused.
    if (!v.empty() && v != keyVersion) throw std::runtime_error("invalid key record");
}

std::vector<std::string> DkimKeyTags::items(const std::string &list)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The <= visits the last item even after a trailing colon, and empty items are dropped: "a::b"
    // gives "a" and "b".
    while (start <= list.size()) {
        size_t end = std::min(list.find(':', start), list.size());
        std::string item = trimmed(list.data() + start, end - start);
        if (!item.empty()) out.push_back(std::move(item));
        start = end + 1;
    }
    return out;
}

bool DkimKeyTags::email() const { return s.empty() || holds(s, {"*", "email"}); }

bool DkimKeyTags::allows(const std::string &digest) const { return h.empty() || holds(h, {digest}); }

// Without a t= tag the list is empty, so the flag is off.
bool DkimKeyTags::sameDomain() const { return holds(t, {"s"}); }

}
