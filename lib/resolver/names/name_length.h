#pragma once
#include <cstddef>

namespace Zorvane::Dns {

/**
 *  The lengths no host name can pass, measured on the text given before any
 *  conversion: libidn's cost grows with the whole name (and faster with its
 *  count of labels), so a name from a stranger is measured first. A label
 *  of ASCII bytes is its own ASCII form and may hold 63 of them; a label
 *  with other bytes holds at least one character for every four of its
 *  UTF-8 bytes (no character is wider), each of which its ASCII form keeps,
 *  so it may hold four times as many. The name, its labels counted so and
 *  its dots one each, may hold 255: the longest name in wire form. Dots are
 *  the ones libidn splits labels at: '.', U+3002, U+FF0E and U+FF61.
 */
class NameLength
{
public:
    static constexpr size_t longestLabel = 63;
    static constexpr size_t longestName = 255;
    static constexpr size_t widestCharacter = 4;

    /** the NUL-terminated name is longer than any host name can be, in its ASCII form */
    static bool beyondAnyHost(const char *name);
};

}
