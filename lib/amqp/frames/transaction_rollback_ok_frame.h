/*
 * Declares tx.rollback-ok (method 31 of class tx), a reply without arguments. The sending
 * constructor declares an empty payload, and a received one is handled by its process override.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/transaction_frame.h"

namespace AMQP {

// tx.rollback-ok.
class TransactionRollbackOKFrame final : public TransactionFrame
{
public:
    static constexpr uint16_t methodNumber = 31;

    explicit TransactionRollbackOKFrame(uint16_t channel) : TransactionFrame(channel, 0) {}
    explicit TransactionRollbackOKFrame(ReceivedFrame &frame) : TransactionFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
