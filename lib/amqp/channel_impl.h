#pragma once
#include <string>

namespace AMQP {

class DeferredConsumer;
class DeferredReceiver;

// The shared state behind a Channel. Received frames hand their values to
// the channel through the operations below.
class ChannelImpl
{
public:
    // The receiver that gets the next content header and body frames, null
    // when no message is being received.
    DeferredReceiver *receiver() const;

    // The consumer registered under a consumer tag, null when none.
    DeferredConsumer *consumer(const std::string &tag) const;
};

}
