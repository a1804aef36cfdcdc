#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Zorvane::Mime {

/**
 *  The names of the tags of one value that are read but not kept, each
 *  once, so that a name given twice is still found. A value may carry
 *  millions of them: each costs a four-byte offset into the value's text
 *  in a table hashed with a key of the process's own (a sender cannot
 *  choose names that all fall on one place), never a string of its own.
 *  The text must outlive the set; a name runs from its offset over the
 *  bytes a tag name holds.
 */
class DkimTagNames
{
private:
    const char *_text;
    size_t _length;
    // the bits of a slot that an offset plus one takes; the bits above them
    // hold bits of the name's hash, so that a probe seldom reads the text
    unsigned _offsetBits;
    // an offset plus one and the hash bits per slot, 0 for a free one; at most two thirds are taken
    std::vector<uint32_t> _slots;
    size_t _count = 0;

    uint64_t hash(std::string_view name) const;
    // the bits of the hash that a slot keeps, in their place
    uint32_t fingerprint(uint64_t hash) const;
    uint32_t offsetMask() const;
    size_t offset(uint32_t slot) const;
    std::string_view at(uint32_t slot) const;
    // whether the name kept in the slot is this one
    bool holds(uint32_t slot, std::string_view name, uint32_t print) const;
    // a larger table; the first is sized for the tags of the text from the offset on
    void grow(size_t offset);
    // the slot of the name, or the free slot where it goes
    size_t find(std::string_view name, uint32_t &print) const;

public:
    DkimTagNames(const char *text, size_t length);

    // adds the name that starts at the offset of the text and has the
    // size given; false when it was there already
    bool add(size_t offset, size_t size);
    size_t size() const { return _count; }
};

}
