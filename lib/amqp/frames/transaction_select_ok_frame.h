/*
 * Declares tx.select-ok (method 11 of class tx), a reply without arguments. The sending
 * constructor declares an empty payload, and a received one is handled by process.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/transaction_frame.h"

namespace AMQP {

// tx.select-ok.
class TransactionSelectOKFrame final : public TransactionFrame
{
public:
    static constexpr uint16_t methodNumber = 11;

    explicit TransactionSelectOKFrame(uint16_t channel) : TransactionFrame(channel, 0) {}
    explicit TransactionSelectOKFrame(ReceivedFrame &frame) : TransactionFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
