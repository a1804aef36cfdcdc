#pragma once
#include "amqp/deferred_receiver.h"

namespace AMQP {

class BasicReturnFrame;

// Receives the messages the broker returns on its channel.
class DeferredRecall : public DeferredReceiver
{
public:
    using DeferredReceiver::process;

    // A returned message begins: the recall becomes its channel's receiver.
    void process(BasicReturnFrame &frame);
};

}
