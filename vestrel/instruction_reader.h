#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "amqp/fields/message.h"
#include "vestrel/instruction.h"
#include "vestrel/key_directory.h"
#include "vestrel/memory_ceiling.h"

/**
 *  Builds the shared Instruction of one delivery: the main queue's and the
 *  overflow queues' deliveries alike. Keys that instructions name are
 *  taken from the key directory only.
 */
class InstructionReader
{
public:
    /**
     *  Told of a delivery that ran out of memory while read, with its
     *  parent and its body: true when it is requeued, false when it was
     *  settled for good (and the Warning that says how was written).
     */
    using Unread = std::function<bool(Instruction::Parent *parent, uint64_t deliveryTag, std::string_view body)>;

private:
    KeyDirectory _keys;
    MemoryCeiling *_ceiling = nullptr;
    size_t _bodyLimit = defaultBodyLimit;
    Unread _unread;
    // a count the metrics read, not a state of the reader
    mutable uint64_t _invalid = 0;

public:
    /** the largest form body an instruction may make, in bytes, when none is set */
    static constexpr size_t defaultBodyLimit = size_t(64) << 20;

    explicit InstructionReader(std::string keyDirectory) : _keys(std::move(keyDirectory)) {}
    virtual ~InstructionReader() = default;

    const KeyDirectory &keys() const { return _keys; }

    /** each instruction read claims its cost on the ceiling, which must outlive them; none: nothing is counted */
    void ceiling(MemoryCeiling *ceiling) { _ceiling = ceiling; }

    /** what becomes of a delivery that ran out of memory; none: the parent's onRequeued */
    void unread(Unread unread) { _unread = std::move(unread); }

    /**
     *  The largest form body an instruction may make. An instruction whose
     *  body passes it claims no room for the body, which is never made:
     *  the owner ends it with a failure result (Instruction::body).
     */
    void bodyLimit(size_t bytes) { _bodyLimit = bytes; }
    size_t bodyLimit() const { return _bodyLimit; }

    /**
     *  The instruction of the delivery, or null. An invalid delivery (a text
     *  the JSON reader refuses for what it is, or a key or URL that cannot be
     *  used) is acknowledged at once through the parent's onDestructed,
     *  counted, and logged as "Invalid JSON input " and the body, at priority
     *  warning: the one place that says it. Want of memory is no fault of
     *  the text: a delivery that has no room under the ceiling (its text,
     *  and its request body measured once the text is read) goes back to
     *  its queue through the parent's onRequeued (after the back-off), and
     *  one that ran out of it while read through the unread handler, with
     *  a Warning. The parent must outlive the instruction.
     */
    std::shared_ptr<Instruction> read(const AMQP::Message &message, uint64_t deliveryTag,
                                      Instruction::Parent *parent) const;
    /** the same, of a delivery's body kept after its message went */
    std::shared_ptr<Instruction> read(std::string_view body, uint64_t deliveryTag, Instruction::Parent *parent) const;

    /** deliveries dropped as invalid */
    uint64_t invalid() const { return _invalid; }
};
