#pragma once
#include "amqp/channel/deferred.h"

namespace AMQP {

class BasicAckFrame;
class BasicNackFrame;

// The result of confirmSelect. Chained until confirm.select-ok, then kept
// by its channel for the channel's life so that every basic.ack and
// basic.nack of the broker finds it.
class DeferredConfirm : public DeferredSetters<DeferredConfirm, Deferred>
{
public:
    using AckCallback = std::function<void(uint64_t deliveryTag, bool multiple)>;
    using NackCallback = std::function<void(uint64_t deliveryTag, bool multiple, bool requeue)>;

    explicit DeferredConfirm(bool failed = false) : DeferredSetters(failed) {}

    DeferredConfirm &onAck(AckCallback callback)
    {
        _ackCallback = std::move(callback);
        return *this;
    }
    DeferredConfirm &onNack(NackCallback callback)
    {
        _nackCallback = std::move(callback);
        return *this;
    }

    void process(BasicAckFrame &frame);
    void process(BasicNackFrame &frame);

private:
    AckCallback _ackCallback;
    NackCallback _nackCallback;
};

}
