#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "rabbit/heap_trim.h"

namespace Zorvane::Rabbit {

/**
 *  What a service holds for the deliveries it works on, counted in bytes, and the
 *  ceiling it may not pass: a prefetch count bounds messages, not memory.
 *  Each delivery taken claims its cost (its text and the copies made of
 *  it) until it is settled; one that would pass the ceiling is not taken,
 *  and the owner stops taking deliveries (told by onFull) and takes them
 *  again once half of it is free (told by onRoom), so that a ceiling does
 *  not turn into a cancel and a consume per delivery. A delivery is let in
 *  whenever nothing is held, so that a delivery over the ceiling alone
 *  is still handled, alone; one over the ceiling that comes while others
 *  are held makes the owner drain (drain()): it takes none until nothing
 *  at all is held, so that steady traffic cannot keep it out for ever.
 *
 *  Owned by the application; its claims must not outlive it. The callbacks
 *  may not destroy it. Main loop only.
 */
class MemoryCeiling
{
public:
    /** told when the held bytes reach the ceiling, and when half of it is free again */
    using Notice = std::function<void()>;

    /** the ceiling when the process is given no memory limit */
    static constexpr size_t defaultCeiling = size_t(512) << 20;
    /** the part of the process's memory limit held for deliveries at most */
    static constexpr size_t limitShare = 4;
    /**
     *  A delivery holds its text, and what is made of it comes beside it:
     *  vestrel's request body (a form-encoded byte can take three), fennic's
     *  filtered text and its call instruction (an escaped byte takes two),
     *  or a copy on its way to the broker. Its values are built only while
     *  they are used, one delivery at a time.
     */
    static constexpr size_t textCopies = 4;
    /** what a delivery holds beside its text: its objects, vestrel's call and the call's buffers */
    static constexpr size_t instructionCost = 16384;

    /** one delivery's share; gives it back when destroyed */
    class Claim
    {
    private:
        MemoryCeiling *_ceiling;
        size_t _bytes;

    public:
        Claim(MemoryCeiling *ceiling, size_t bytes);
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        virtual ~Claim();

        size_t bytes() const { return _bytes; }
        /** the delivery costs more than it claimed: what the read found it makes */
        void grow(size_t bytes);
    };

    /**
     *  The ceiling of a process: defaultCeiling, or a quarter of the memory
     *  limit it is given (its address-space limit or its control group's
     *  memory.max) when that is lower. Room is left for what the ceiling
     *  does not count: the allocator's free lists, the deliveries the
     *  broker sent before the consumer stopped, the HTTP client's buffers.
     */
    static size_t processCeiling();

    /** a quarter of the memory limit the process is given (the lower of the two), or 0 when it has none */
    static size_t processShare();

    /** what a delivery of this text costs while it is held */
    static size_t cost(size_t textSize) { return textCopies * textSize + instructionCost; }

    /**
     *  The same with its request body: a form body can be many times its
     *  text (a member's name repeats for each element), and counts beyond
     *  the copies cost gives it.
     */
    static size_t cost(size_t textSize, size_t bodySize)
    {
        const size_t counted = (textCopies - 1) * textSize;
        return cost(textSize) + (bodySize > counted ? bodySize - counted : 0);
    }

    MemoryCeiling(size_t ceiling, Notice onFull, Notice onRoom);
    MemoryCeiling(const MemoryCeiling &) = delete;
    MemoryCeiling &operator=(const MemoryCeiling &) = delete;
    virtual ~MemoryCeiling() = default;

    /** whether a delivery of this cost may be taken now: it fits, or nothing is held */
    bool room(size_t bytes) const { return _held == 0 || _held + bytes <= _ceiling; }

    /** whether a claim may grow by this many bytes: it fits, or the claim is all that is held */
    bool room(size_t bytes, const Claim &own) const { return _held == own.bytes() || _held + bytes <= _ceiling; }

    /** whether a delivery of this cost is over the ceiling by itself while others are held: it waits for a drain */
    bool lone(size_t bytes) const { return bytes > _ceiling && _held != 0; }

    /** a delivery waits to run alone: the owner stops taking them until nothing at all is held */
    void drain();

    /** whether the owner stopped taking deliveries and waits for room */
    bool full() const { return _full; }

    /** a delivery that had no room: the owner stops taking them until room frees */
    void block();

    /**
     *  Whether a delivery that ran out of memory holding these bytes ran out
     *  alone: what the others hold is less than its own claim, so their want
     *  cannot explain its own (small deliveries beside a large one that never
     *  fits must not keep it from its verdict).
     */
    bool alone(size_t bytes) const { return _held - std::min(_held, bytes) < std::max<size_t>(bytes, 1); }

    /**
     *  The same of a delivery that ran out before it claimed anything (the
     *  AMQP client could not hold its body), were it to claim these bytes:
     *  all that is held is the others'.
     */
    bool aloneUnclaimed(size_t bytes) const { return _held < std::max<size_t>(bytes, 1); }

    /** told of every claim given back, so that the memory of large deliveries returns to the system */
    void trim(HeapTrim *trim) { _trim = trim; }

    /** claims the cost of a delivery that was taken */
    std::unique_ptr<Claim> claim(size_t bytes) { return std::make_unique<Claim>(this, bytes); }

    size_t held() const { return _held; }
    size_t ceiling() const { return _ceiling; }

private:
    size_t _ceiling;
    size_t _held = 0;
    bool _full = false;
    // room comes when nothing is held, not when half is free
    bool _draining = false;
    Notice _onFull;
    Notice _onRoom;
    HeapTrim *_trim = nullptr;

    void add(size_t bytes);
    void remove(size_t bytes);
};

}
