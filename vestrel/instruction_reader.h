#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "amqp/fields/message.h"
#include "event/worker.h"
#include "json/reader.h"
#include "rabbit/memory_ceiling.h"
#include "vestrel/instruction.h"
#include "vestrel/key_directory.h"
#include "vestrel/memory_policy.h"
#include "vestrel/preparation.h"

/**
 *  Builds the shared Instruction of one delivery: the main queue's and the
 *  overflow queues' deliveries alike. Keys that instructions name are
 *  taken from the key directory only. Given a loop, it reads the text on
 *  a thread beside it (Zorvane::Event::Worker): the loop only copies a text the
 *  message cannot share (one that came in one frame), and
 *  builds the instruction from what the read made of it once it is done;
 *  the deliveries are read one at a time, in the order they came, and
 *  each holds its text's claim on the ceiling from the moment it came.
 *  A small text (up to loopReadLimit) with no read waiting before it is
 *  read at once on the loop: its read takes microseconds, bounded by the
 *  limit, where the hand-off to the thread and back costs more than that.
 *  Main loop only.
 */
class InstructionReader
{
public:
    using Delivery = MemoryPolicy::Delivery;

    /** told of the instruction of a delivery once it is read; never of a delivery the reader settled */
    using Read = std::function<void(const std::shared_ptr<Instruction> &instruction)>;

private:
    // one delivery while it is read: the text and what the read made of it
    struct Reading
    {
        // the text: shared with the message it came in when that collected it, else a copy of it;
        // a read in place, within the delivery's call, sees the delivery's own bytes
        std::shared_ptr<const std::string> kept;
        std::string_view seen;
        std::string_view text() const { return kept ? std::string_view(*kept) : seen; }
        size_t bodyLimit = 0;
        // every call is signed: the body's digest is made with it
        bool signing = false;
        // the reads not begun when the reader stopped are not made
        const std::atomic<bool> *stopped = nullptr;
        bool skipped = false;
        // who the delivery is should it come back; its body's key is made with the read when not known
        Delivery delivery;
        bool keyed = false;
        Zorvane::JSON::Refusal refusal;
        std::optional<Preparation> prepared;
    };

    KeyDirectory _keys;
    Zorvane::Rabbit::MemoryCeiling *_ceiling = nullptr;
    size_t _bodyLimit = defaultBodyLimit;
    bool _signing = false;
    size_t _loopReadLimit = defaultLoopReadLimit;
    MemoryPolicy *_memory = nullptr;
    // a count the metrics read, not a state of the reader
    mutable uint64_t _invalid = 0;
    std::atomic<bool> _stopped{false};
    // last, so that it is gone before what the ends of its reads refer to
    std::unique_ptr<Zorvane::Event::Worker> _worker;

    // the read itself: on the worker's thread, or in place; touches nothing but the reading
    static void prepare(Reading &reading) noexcept;
    // the read in place, claim and all, of a delivery that has room: its bytes are read where they are
    std::shared_ptr<Instruction> here(std::string_view body, uint64_t deliveryTag, const Delivery &delivery, bool keyed,
                                      const std::atomic<bool> *stopped, Instruction::Parent *parent) const;
    // what becomes of a delivery once read, on the loop: null when the reader settled it
    std::shared_ptr<Instruction> finish(Reading &reading, uint64_t deliveryTag, Instruction::Parent *parent,
                                        std::unique_ptr<Zorvane::Rabbit::MemoryCeiling::Claim> claim) const;
    // memory ran out while the delivery was read, holding these bytes: the memory policy's, or back to its queue
    // (a body its owner keeps goes to the failure key uncopied, should it go there)
    void unread(std::string_view body, const Delivery &delivery, uint64_t deliveryTag, Instruction::Parent *parent,
                size_t held, std::shared_ptr<const void> owner = nullptr) const;
    // the read beside the loop
    void post(std::string_view body, std::shared_ptr<const std::string> shared, uint64_t deliveryTag,
              const Delivery &delivery, bool keyed, Instruction::Parent *parent, Read then);
    // the delivery is invalid: counted, logged and acknowledged
    void invalid(const Reading &reading, uint64_t deliveryTag, Instruction::Parent *parent) const;
    // the delivery had no room, now or once measured: back to its queue
    void requeue(uint64_t deliveryTag, Instruction::Parent *parent) const;

public:
    /** the largest form body an instruction may make, in bytes, when none is set */
    static constexpr size_t defaultBodyLimit = RequestBody::defaultLimit;

    /** the largest text read on the loop itself, in bytes, when none is set */
    static constexpr size_t defaultLoopReadLimit = 64 * 1024;

    explicit InstructionReader(std::string keyDirectory) : _keys(std::move(keyDirectory)) {}
    // gives up the read under way, so that its end does not wait for it
    virtual ~InstructionReader() { _stopped = true; }

    const KeyDirectory &keys() const { return _keys; }

    /** each instruction read claims its cost on the ceiling, which must outlive them; none: nothing is counted */
    void ceiling(Zorvane::Rabbit::MemoryCeiling *ceiling) { _ceiling = ceiling; }

    /** whether the ceiling is full: no delivery is taken until room frees */
    bool full() const { return _ceiling && _ceiling->full(); }

    /** what becomes of a delivery that ran out of memory (it must outlive the reads); none: the parent's onRequeued */
    void memory(MemoryPolicy *memory) { _memory = memory; }

    /**
     *  The largest form body an instruction may make. An instruction whose
     *  body passes it claims no room for the body, which is never made:
     *  the owner ends it with a failure result (Instruction::body).
     */
    void bodyLimit(size_t bytes) { _bodyLimit = bytes; }
    size_t bodyLimit() const { return _bodyLimit; }

    /**
     *  Every call is signed (a default key): the digest of each request
     *  body is made with the body as the instruction is read. Without it,
     *  only instructions that name a key of their own have it made.
     */
    void signing(bool every) { _signing = every; }

    /**
     *  The instruction of the delivery, or null. An invalid delivery (a text
     *  the JSON reader refuses for what it is, or a key or URL that cannot be
     *  used) is acknowledged at once through the parent's onDestructed,
     *  counted, and logged as "Invalid JSON input " and the body, at priority
     *  warning: the one place that says it. Want of memory is no fault of
     *  the text: a delivery that has no room under the ceiling (its text,
     *  and its request body measured once the text is read) goes back to
     *  its queue through the parent's onRequeued (after the back-off), and
     *  one that ran out of it while read goes to the memory policy, with a
     *  Warning. The parent must outlive the instruction.
     */
    std::shared_ptr<Instruction> read(const AMQP::Message &message, uint64_t deliveryTag,
                                      Instruction::Parent *parent) const;
    /** the same, of a delivery's body kept after its message went */
    std::shared_ptr<Instruction> read(std::string_view body, uint64_t deliveryTag, Instruction::Parent *parent) const;

    /**
     *  The same, read on a thread beside the loop (in place when none is
     *  given, or when the text is small and no read waits before it: then
     *  within this call): the instruction is handed to the callback, on the
     *  loop, once it is read; a delivery the reader settled is not. The parent must
     *  outlive the read, and the callback's captures the reader.
     */
    void read(std::string_view body, uint64_t deliveryTag, Instruction::Parent *parent, Read then)
    {
        read(body, deliveryTag, false, parent, std::move(then));
    }
    /** the same, with the broker's redelivered flag: who the delivery is should it come back */
    void read(std::string_view body, uint64_t deliveryTag, bool redelivered, Instruction::Parent *parent, Read then)
    {
        post(body, nullptr, deliveryTag, Delivery{0, redelivered}, false, parent, std::move(then));
    }
    /**
     *  The same, of a body the message shares (AMQP::Message::shared(), the
     *  text itself): it is taken as it is, not copied on the loop.
     */
    void read(std::shared_ptr<const std::string> body, uint64_t deliveryTag, bool redelivered,
              Instruction::Parent *parent, Read then)
    {
        const std::string_view text(*body);
        post(text, std::move(body), deliveryTag, Delivery{0, redelivered}, false, parent, std::move(then));
    }
    /** the same, of a delivery kept while it waited: who it is was known before */
    void read(std::string_view body, uint64_t deliveryTag, const Delivery &delivery, Instruction::Parent *parent,
              Read then)
    {
        post(body, nullptr, deliveryTag, delivery, true, parent, std::move(then));
    }

    /**
     *  A delivery whose body the AMQP client could not hold, of this many
     *  bytes, of the overflow queue named: the memory policy's, as the main
     *  queue's (no policy: back through the parent's onRequeued). False:
     *  it came back alone as often as it may, and the parent rejects it
     *  without requeue.
     */
    bool unheld(Instruction::Parent *parent, uint64_t deliveryTag, const Delivery &delivery, size_t size,
                std::string_view queue) const
    {
        if (_memory) return _memory->unheld(parent, deliveryTag, delivery, size, queue);
        parent->onRequeued(deliveryTag);
        return true;
    }

    /** texts up to this many bytes are read on the loop when no read waits on the thread; 0: none */
    void loopReadLimit(size_t bytes) { _loopReadLimit = bytes; }

    /** reads go to a thread beside this loop from now on */
    void loop(Zorvane::Event::Loop *loop);

    /**
     *  The reads not begun are not made, and the one under way is given
     *  up: their deliveries go back through the parent's onRequeued.
     */
    void stop() { _stopped = true; }

    /** deliveries being read on the thread */
    size_t reading() const { return _worker ? _worker->pending() : 0; }

    /** deliveries dropped as invalid */
    uint64_t invalid() const { return _invalid; }
};
