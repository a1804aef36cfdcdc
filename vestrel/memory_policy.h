#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "rabbit/delivery_tries.h"
#include "rabbit/memory_ceiling.h"
#include "rabbit/requeue_backoff.h"
#include "vestrel/instruction.h"

class Publisher;

/**
 *  What becomes of a delivery that ran out of memory, wherever it did: on
 *  the loop or beside it, while read, while its call or its result was
 *  written, of the main queue or of an overflow queue. Running out of
 *  memory is the machine's state, not the instruction's fault, so the one
 *  rule is:
 *
 *  - it ran out while next to nothing else was held (what others hold on
 *    the ceiling is less than its own claim): that is a verdict on it
 *    alone. Its copy's count grows
 *    (copies of one body apart) and it is held for its own back-off, and
 *    at the last it is published unchanged to the failure key (a Critical
 *    line when that key is empty: it cannot go anywhere);
 *  - others held memory: it waits its turn, back after the back-off of
 *    all (which confirms of the others keep short), and its return does
 *    not count.
 *
 *  A delivery settled for good (acknowledged) forgets its count. Nothing
 *  here throws: when not even a hold can be made, the delivery goes back
 *  to its queue at once. Owned by the application, before everything that
 *  holds an instruction; close() before the parts it uses go. Main loop only.
 */
class MemoryPolicy
{
public:
    using Delivery = Zorvane::Rabbit::DeliveryTries::Delivery;

    /** where the delivery ran out of memory: the texts of its log lines */
    enum class Door {
        read,    // while read
        call,    // while its call or its result was written
        receive, // while received: the AMQP client could not hold its body
    };

    /** the ceiling may be null (nothing is counted: every delivery is alone); none outlives the policy */
    MemoryPolicy(Zorvane::Rabbit::MemoryCeiling *ceiling, Zorvane::Rabbit::RequeueBackoff *backoff,
                 Publisher *publisher);
    MemoryPolicy(const MemoryPolicy &) = delete;
    MemoryPolicy &operator=(const MemoryPolicy &) = delete;
    virtual ~MemoryPolicy() = default;

    /**
     *  The one entry: the delivery (its tag on its parent, its identity and
     *  the body to publish at the last) ran out of memory while it held
     *  this many bytes on the ceiling. Held, waiting and settled: the policy
     *  has the delivery now, and its settlement must tell the parent
     *  nothing; requeued: it is the settlement's to requeue. A body its
     *  owner keeps is published where it lies, uncopied.
     */
    Instruction::Unfit outOfMemory(Instruction::Parent *parent, uint64_t deliveryTag, const Delivery &delivery,
                                   std::string_view body, size_t held, Door door,
                                   std::shared_ptr<const void> owner = nullptr) noexcept;

    /**
     *  The entry of a delivery whose body memory could not hold (the AMQP
     *  client's), of this many bytes: its body is known by its key alone.
     *  It is counted, held and told as any other, as one that claimed its
     *  cost; true: the policy has it. False once it came back alone as
     *  often as the bound: there is no body to publish as a failure, so
     *  the caller rejects it without requeue (its queue's dead-letter
     *  exchange keeps it), the line being written. An overflow queue's
     *  delivery names its queue in the lines: what it drops is no longer
     *  anywhere else.
     */
    bool unheld(Instruction::Parent *parent, uint64_t deliveryTag, const Delivery &delivery, size_t size,
                std::string_view queue = {}) noexcept;

    /** the delivery was acknowledged: its count goes */
    void settled(const Delivery &delivery) noexcept;

    /** the application is going: nothing is held, counted or published any more */
    void close() { _closed = true; }

private:
    Zorvane::Rabbit::MemoryCeiling *_ceiling;
    Zorvane::Rabbit::RequeueBackoff *_backoff;
    Publisher *_publisher;
    bool _closed = false;

    // without a ceiling nothing else is counted: every delivery is alone
    bool alone(size_t held) const { return !_ceiling || _ceiling->alone(held); }
    // the Warning of a delivery that waits for the others
    static void tell(size_t size, Door door) noexcept;
    // the line of an unheld delivery: requeued after its own back-off, or rejected for good
    static void told(size_t size, bool spent, std::string_view queue) noexcept;
    // it came back as often as it may: published where failures go, or dropped with an Error line
    Instruction::Unfit settle(Instruction::Parent *parent, uint64_t deliveryTag, std::string_view body, Door door,
                              std::shared_ptr<const void> owner);
};
