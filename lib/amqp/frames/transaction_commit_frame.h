/*
 * Declares tx.commit (method 20 of class tx), a request without arguments. The sending constructor
 * declares an empty payload, and it overrides neither fill nor process.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/transaction_frame.h"

namespace AMQP {

// tx.commit: sent by the client; refused on receipt.
class TransactionCommitFrame final : public TransactionFrame
{
public:
    static constexpr uint16_t methodNumber = 20;

    explicit TransactionCommitFrame(uint16_t channel) : TransactionFrame(channel, 0) {}
    explicit TransactionCommitFrame(ReceivedFrame &frame) : TransactionFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
};

}
