#pragma once
#include <cstddef>

namespace Zorvane::Dns {

/**
 *  The lengths no host name can pass, measured on the text given before any
 *  conversion: libidn's cost grows with the whole name (and faster with its
 *  count of labels and characters), so a name from a stranger is measured
 *  first. A label of ASCII bytes is its own ASCII form and may hold 63 of
 *  them; a label with other bytes is measured in characters (code points),
 *  never in bytes, and may hold 63 of them too: nameprep may drop a few
 *  characters (a soft hyphen) but widens others (U+FDFA becomes 18), so a
 *  longer label is refused rather than handed to libidn to find out. The
 *  name, its labels counted so and its dots one each, may hold 255: the
 *  longest name in wire form. Dots are the ones libidn splits labels at:
 *  '.', U+3002, U+FF0E and U+FF61.
 */
class NameLength
{
public:
    static constexpr size_t longestLabel = 63;
    static constexpr size_t longestName = 255;

    /** the characters (code points) of a NUL-terminated UTF-8 text: what libidn is given to work on */
    static size_t characters(const char *text);

    /**
     *  What converting the NUL-terminated name costs libidn, in units of
     *  about what one letter of a script costs (both conversions, a few
     *  tenths of a microsecond): callAsWork for the call, one for an ASCII
     *  byte, nonAsciiAsWork for another character, and compatibilityAsWork
     *  for one of the blocks of compatibility characters that nameprep
     *  widens and that cost libidn up to a hundred times a letter (U+FDFA,
     *  18 characters under NFKC, some 60 us; the squared CJK words; the
     *  presentation forms). A name a person writes holds none of those,
     *  since nameprep maps them away, so the weight falls only on names
     *  made to be dear. A byte that starts no character counts as one.
     */
    static size_t work(const char *name);

    static constexpr size_t callAsWork = 8;
    static constexpr size_t nonAsciiAsWork = 4;
    static constexpr size_t compatibilityAsWork = 64;

    /** the NUL-terminated name is longer than any host name can be, in its ASCII form */
    static bool beyondAnyHost(const char *name);
};

}
