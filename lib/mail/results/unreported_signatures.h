#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mime/fields/plain_vector.h"

namespace Zorvane::Mime {

/**
 *  The b= of the signatures that no result reports, kept so that a
 *  signature reported after them can still be told apart from them: the
 *  texts one after another in one block grown by realloc (its pages move
 *  without a copy), each after its length in two bytes and cut at the
 *  longest header.b (no part past it is ever compared). A message may hold
 *  a million such signatures; none costs a node of its own. Only when a
 *  reported signature asks are the texts given places (eight bytes each)
 *  and put in order, in sorted runs of falling sizes (a new run is merged
 *  into the one before it while it is as long), so that asks between adds
 *  cost some log n binary searches and the sorting n log n in all; a
 *  message whose reported signatures come first never places them. A value
 *  object.
 */
class UnreportedSignatures
{
public:
    /** the longest part of a b= kept: no header.b is longer */
    explicit UnreportedSignatures(size_t longest) : _longest(longest) {}
    virtual ~UnreportedSignatures() = default;

    /** keeps a signature's b= (its first longest characters) */
    void add(std::string_view signature);
    /**
     *  The length of the longest leading part that the signature shares
     *  with any kept (its whole length cut at longest for a copy), 0 when
     *  none is kept.
     */
    size_t shared(std::string_view signature);

    /** the length of the part both begin with */
    static size_t common(std::string_view a, std::string_view b);

private:
    // a text of up to 65535 characters, starting within 2^48 bytes
    struct Place
    {
        uint64_t start : 48;
        uint64_t size : 16;
    };

    size_t _longest;
    // the texts kept, one after another, each after its length (low byte first)
    PlainVector<char> _texts;
    // how much of the texts has places
    size_t _placed = 0;
    PlainVector<Place> _places;
    // the ends of the sorted runs of places; the places after the last are not sorted yet
    std::vector<size_t> _runs;

    std::string_view text(Place place) const { return {_texts.begin() + place.start, place.size}; }
    /** the texts added since given places, made a run, and the runs merged while the last is as long as the one before
     */
    void settle();
    /** the longest part the signature shares with its neighbours in the run of places from begin to end */
    size_t shared(std::string_view signature, size_t begin, size_t end) const;
};

}
