#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zorvane::Mime {

/**
 *  The canonical forms of header fields that more than one signature
 *  selects, by the field's place and form (simple or relaxed): which were
 *  hashed once, and the texts of those kept for every signature after.
 *  Flat: a slot of 16 bytes in an open table under the process's SipHash
 *  key (a stranger chooses which places are selected, not where they
 *  land), and the kept texts back to back in one string, so a header of
 *  hundreds of thousands of fields selected twice holds no node and no
 *  string of its own per field.
 */
class KeptForms
{
private:
    struct Slot
    {
        // (place << 1 | relaxed) + 1; 0 for a free slot
        uint64_t key = 0;
        // the kept form's index + 1, or 0 for a field hashed once only
        uint32_t kept = 0;
    };
    struct Span
    {
        size_t at;
        size_t length;
    };

    // a power of two long, at most half full
    std::vector<Slot> _slots;
    size_t _used = 0;
    std::vector<Span> _spans;
    std::string _texts;

    const Slot *find(uint64_t key) const;
    Slot &insert(uint64_t key);
    void grow();

public:
    /** whether a form is kept for the field, given in form (valid until the next keep) */
    bool kept(uint32_t place, bool relaxed, std::string_view &form) const;
    /** whether the field was hashed before; marks it hashed when it was not */
    bool hashedBefore(uint32_t place, bool relaxed);
    /** keeps the form of a field hashed before; returns the kept text */
    std::string_view keep(uint32_t place, bool relaxed, std::string_view form);
};

}
