#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include <iconv.h>

namespace Zorvane::Filter {

/**
 *  The iconv converters of this thread kept open for the next text of the
 *  same charsets: a header may hold thousands of encoded words, mostly of one
 *  or two charsets, and opening a converter costs far more than decoding a
 *  short word. Holds a handful, the least recently used closed for a new one,
 *  so a text that names thousands of charsets keeps no more; a name longer
 *  than any charset's is never kept. A converter is lent out whole (a second
 *  text of the same charsets at the same time gets another) and comes back
 *  reset to its initial state, so no text sees what the one before left.
 */
class Converters
{
private:
    struct Slot;
    struct Cache;

public:
    // longer than the name of any charset iconv knows: a longer name is never asked for
    static constexpr size_t longestName = 64;

    // a converter from one charset into another ("to//TRANSLIT"); owned by
    // its holder, who keeps it on the thread that took it
    class Lease
    {
    private:
        iconv_t _descriptor;
        // the slot it came from, or null for one closed when it goes
        Slot *_slot;

        friend class Converters;
        Lease(iconv_t descriptor, Slot *slot) : _descriptor(descriptor), _slot(slot) {}

    public:
        Lease(Lease &&other) noexcept : _descriptor(other._descriptor), _slot(other._slot)
        {
            other._descriptor = reinterpret_cast<iconv_t>(-1);
            other._slot = nullptr;
        }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Lease &operator=(Lease &&) = delete;
        ~Lease();

        // false when iconv knows no such conversion
        bool opened() const;
        iconv_t descriptor() const { return _descriptor; }
    };

    // a converter of its own, closed when the lease goes
    static Lease open(const char *from, const char *to);
    // one kept open from an earlier text of the same charsets, else a new one
    // kept for the next (and iconv's refusal of a conversion is kept too); throws std::bad_alloc when iconv lacks the
    // memory to open one, which is no fault of the charset's name
    static Lease take(const char *from, const char *to);
    // the converters this thread asked iconv to open so far
    static uint64_t opened();
    // the converters this thread took so far, one per text converted
    static uint64_t taken();
};

}
