#include "toolbox/utf8.h"

#include <cstdint>
#include <cstring>

namespace Zorvane::Toolbox::Utf8 {

namespace {

constexpr unsigned char asciiEnd = 0x80;

// the high bit of each byte of a word: none set, the eight bytes are ASCII
constexpr uint64_t highBits = 0x8080808080808080ULL;
constexpr unsigned char continuationFirst = 0x80, continuationLast = 0xBF;

/** what a lead byte starts: the continuation bytes it needs and the range of the first one */
struct Lead
{
    unsigned char first, last;
    size_t continuations;
    unsigned char lower = continuationFirst, upper = continuationLast;
};

/** the lead bytes that start a sequence; the bounds of the second byte keep out overlong forms, surrogates and
 *  code points above U+10FFFF */
constexpr Lead leads[] = {
    {0xC2, 0xDF, 1}, {0xE0, 0xE0, 2, 0xA0}, {0xE1, 0xEC, 2}, {0xED, 0xED, 2, 0x80, 0x9F},
    {0xEE, 0xEF, 2}, {0xF0, 0xF0, 3, 0x90}, {0xF1, 0xF3, 3}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

/**
 *  The sequence at the start of what is left: its length when it is valid,
 *  0 when it is not, with the length of its maximal subpart (at least 1)
 */
size_t sequence(const unsigned char *at, size_t left, size_t &subpart)
{
    const Lead *lead = nullptr;
    for (const Lead &candidate : leads)
        if (at[0] >= candidate.first && at[0] <= candidate.last) lead = &candidate;
    subpart = 1;
    if (lead == nullptr) return 0;
    unsigned char lower = lead->lower, upper = lead->upper;
    for (size_t seen = 1; seen <= lead->continuations; ++seen) {
        if (seen >= left || at[seen] < lower || at[seen] > upper) {
            subpart = seen;
            return 0;
        }
        lower = continuationFirst;
        upper = continuationLast;
    }
    return lead->continuations + 1;
}

/** the length of the valid start of the text */
size_t validPrefix(std::string_view text)
{
    auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    size_t position = 0, subpart = 0;
    while (position < text.size()) {
        // most texts are ASCII: eight bytes at a time
        uint64_t word = 0;
        if (text.size() - position >= sizeof word) {
            memcpy(&word, bytes + position, sizeof word);
            if ((word & highBits) == 0) {
                position += sizeof word;
                continue;
            }
        }
        if (bytes[position] < asciiEnd) {
            ++position;
            continue;
        }
        size_t length = sequence(bytes + position, text.size() - position, subpart);
        if (length == 0) return position;
        position += length;
    }
    return position;
}

}

bool valid(std::string_view text) { return validPrefix(text) == text.size(); }

std::string repaired(std::string_view text)
{
    size_t position = validPrefix(text);
    if (position == text.size()) return std::string(text);
    auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::string result;
    // each replacement takes three bytes for at least one
    result.reserve(text.size() + text.size() / 2);
    result.append(text.data(), position);
    size_t subpart = 0;
    while (position < text.size()) {
        if (bytes[position] < asciiEnd) {
            result += text[position++];
            continue;
        }
        size_t length = sequence(bytes + position, text.size() - position, subpart);
        if (length != 0) result.append(text.data() + position, length);
        else result.append(replacement);
        position += length != 0 ? length : subpart;
    }
    return result;
}

}
