#pragma once
#include <cstddef>
#include <vector>

namespace Zorvane::Toolbox {

/**
 *  A set of positions in a table its owner keeps (the members of an object
 *  being read, say), told apart by what the owner holds at each position:
 *  Hash and Equal take positions. Open addressing with linear probing in
 *  one array of slots, doubled when half full: a position costs a slot
 *  and never a heap block of its own, however many a sender puts in one
 *  table (a node per entry would make the allocator's work grow with the
 *  count and its free lists with it). The hash must be keyed where the
 *  text is an outsider's (KeyedHash). Positions are only added.
 */
template <class Hash, class Equal> class PositionSet
{
public:
    PositionSet(Hash hash, Equal equal) : _hash(hash), _equal(equal) {}

    /** the position held already that equals position, or position itself, added */
    size_t insert(size_t position)
    {
        if (2 * (_count + 1) > _slots.size()) grow();
        size_t slot = find(position);
        if (_slots[slot] != free) return _slots[slot] - 1;
        _slots[slot] = position + 1;
        ++_count;
        return position;
    }

    size_t size() const { return _count; }

private:
    static constexpr size_t free = 0;
    static constexpr size_t smallest = 16;

    Hash _hash;
    Equal _equal;
    // position + 1 in each slot taken, free in the others; a power of two
    std::vector<size_t> _slots;
    size_t _count = 0;

    // the slot that holds what equals position, or the free slot where it goes
    size_t find(size_t position) const
    {
        const size_t mask = _slots.size() - 1;
        size_t slot = _hash(position) & mask;
        while (_slots[slot] != free && !_equal(_slots[slot] - 1, position)) slot = (slot + 1) & mask;
        return slot;
    }

    void grow()
    {
        std::vector<size_t> old(_slots.empty() ? smallest : 2 * _slots.size(), free);
        old.swap(_slots);
        for (size_t taken : old)
            if (taken != free) _slots[find(taken - 1)] = taken;
    }
};

}
