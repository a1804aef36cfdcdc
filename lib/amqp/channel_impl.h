#pragma once
#include <cstdint>
#include <string>
#include "amqp/watchable.h"

namespace AMQP {

class DeferredConfirm;
class DeferredConsumer;
class DeferredRecall;
class DeferredReceiver;

// The shared state behind a Channel. Received frames hand their values to
// the channel through the operations below.
class ChannelImpl : public Watchable
{
public:
    // The receiver that gets the next content header and body frames, null
    // when no message is being received.
    DeferredReceiver *receiver() const;

    // The consumer registered under a consumer tag, null when none.
    DeferredConsumer *consumer(const std::string &tag) const;

    // The receiver of returned messages, null until one was asked for.
    DeferredRecall *recalls() const;

    // The publisher-confirm result, null when confirm mode was never asked for.
    DeferredConfirm *confirm() const;

    // channel.open-ok.
    void reportReady();

    // channel.close-ok.
    bool reportClosed();

    // The channel failed (channel.close from the broker, or its connection).
    void reportError(const char *message, bool notifyHandler);

    // The broker cancelled the consumer registered under this tag.
    bool reportCancelled(const std::string &tag);

    // A reply resolves the oldest pending result, one overload per shape.
    bool reportSuccess();
    bool reportSuccess(const std::string &name, uint32_t messageCount, uint32_t consumerCount);
    bool reportSuccess(uint32_t messageCount);
    bool reportSuccess(const std::string &consumerTag);
    bool reportSuccess(uint32_t messageCount, uint64_t deliveryTag, bool redelivered);
};

}
