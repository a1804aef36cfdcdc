#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolbox/keyed_hash.h"

namespace Zorvane::Rabbit {

/**
 *  How many times each delivery came back for want of memory. A requeued
 *  delivery comes again with a new delivery tag, and the broker's
 *  redelivered flag says only that it came before, so the body (with its
 *  size) is what stays the same; but copies of one body are deliveries of
 *  their own, and one copy's returns are no verdict on another. So each
 *  body keeps a count per copy: a delivery that comes for the first time
 *  (not redelivered) and returns is a copy more; a redelivered one is one
 *  of the copies that returned before, the least counted (copies of one
 *  body cannot be told apart, and so each return is spread over them: a
 *  copy reaches a count only once every copy of its body came near it).
 *  A return made while others held the memory counts nothing (counted
 *  false): it only makes its copy known.
 *
 *  Bodies are known by a SipHash under the process's key, so no sender
 *  can make its body share another one's counts. At most capacity copies
 *  are counted, the body counted first forgotten first; what it keeps per
 *  copy is one number.
 *
 *  Owned by the requeue back-off; main loop only (key() on any thread).
 */
class DeliveryTries
{
public:
    /** the copies counted at most */
    static constexpr size_t capacity = 4096;

    /** a delivery as it is known again after a return */
    struct Delivery
    {
        // its body's keyed digest (key())
        uint64_t body = 0;
        // the broker's flag: it came before
        bool redelivered = false;
    };

    /** the keyed digest of a body; any thread */
    static uint64_t key(std::string_view body) noexcept;

    /**
     *  The same digest of a body given piece by piece as it arrives (one
     *  that memory could not hold whole): key() of the pieces run together,
     *  so that its returns count with those of the body held.
     */
    class Digest
    {
    public:
        Digest() noexcept;
        void add(std::string_view piece) noexcept;
        uint64_t key() const noexcept;

    private:
        Toolbox::KeyedHash::Stream _stream;
        uint64_t _size = 0;
    };

    /**
     *  One more return of the delivery: how many counted returns its copy
     *  has had, this one included. Throws std::bad_alloc (nothing counted).
     */
    unsigned add(const Delivery &delivery, bool counted);

    /** the same, of a body whose every return is of one copy */
    unsigned add(std::string_view body) { return add(Delivery{key(body), true}, true); }

    /** the delivery was called or settled for good: its copy's count goes (a first delivery has none) */
    void forget(const Delivery &delivery);
    void forget(std::string_view body) { forget(Delivery{key(body), true}); }

    /** the copies counted */
    size_t size() const { return _copies; }

private:
    // the counts of one body's copies, and when the body was first counted
    struct Copies
    {
        std::vector<unsigned> counts;
        uint64_t stamp = 0;
    };

    // the keyed digest is the table's hash as it is: no sender can choose it
    struct Identity
    {
        size_t operator()(uint64_t key) const noexcept { return size_t(key); }
    };

    std::unordered_map<uint64_t, Copies, Identity> _tries;
    // the bodies in the order they were first counted, with their stamps: an entry whose
    // body went (or came again with a later stamp) is passed over
    std::deque<std::pair<uint64_t, uint64_t>> _order;
    uint64_t _stamp = 0;
    size_t _copies = 0;

    // the copy a return is of: a new one, or the least counted of those known
    unsigned &copy(Copies &copies, bool redelivered);
    // forgets the bodies counted first until at most capacity copies are counted, the given one kept
    void trim(uint64_t kept);
    // drops the entries of bodies that went, when they outnumber the bodies
    void compact();
};

}
