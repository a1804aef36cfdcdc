#pragma once
#include "amqp/deferred_receiver.h"

namespace AMQP {

class BasicDeliverFrame;

// The result of a consume: receives the messages delivered under its tag.
class DeferredConsumer : public DeferredReceiver
{
public:
    using DeferredReceiver::process;

    // A delivery begins: the consumer becomes its channel's receiver.
    void process(BasicDeliverFrame &frame);
};

}
