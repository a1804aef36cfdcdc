/*
 * Declares tx.rollback (method 30 of class tx), a request without arguments. The sending
 * constructor declares an empty payload, and it overrides neither fill nor process.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/transaction_frame.h"

namespace AMQP {

// tx.rollback: sent by the client; refused on receipt.
class TransactionRollbackFrame final : public TransactionFrame
{
public:
    static constexpr uint16_t methodNumber = 30;

    explicit TransactionRollbackFrame(uint16_t channel) : TransactionFrame(channel, 0) {}
    explicit TransactionRollbackFrame(ReceivedFrame &frame) : TransactionFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
};

}
