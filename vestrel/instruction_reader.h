#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "amqp/fields/message.h"
#include "vestrel/instruction.h"
#include "vestrel/key_directory.h"

/**
 *  Builds the shared Instruction of one delivery: the main queue's and the
 *  overflow queues' deliveries alike. Keys that instructions name are
 *  taken from the key directory only.
 */
class InstructionReader
{
private:
    KeyDirectory _keys;

public:
    explicit InstructionReader(std::string keyDirectory) : _keys(std::move(keyDirectory)) {}
    virtual ~InstructionReader() = default;

    const KeyDirectory &keys() const { return _keys; }

    /**
     *  The instruction of the delivery, or null for an invalid delivery (no
     *  JSON value in the body, or a key or URL that cannot be used): that
     *  one is acknowledged at once through the parent's onDestructed and
     *  logged as "Invalid JSON input " and the body, at priority warning.
     *  The parent must outlive the instruction.
     */
    std::shared_ptr<Instruction> read(const AMQP::Message &message, uint64_t deliveryTag,
                                      Instruction::Parent *parent) const;
};
