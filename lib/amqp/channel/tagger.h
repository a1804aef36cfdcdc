#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "amqp/channel/deferred.h"
#include "amqp/channel/monitor.h"

namespace AMQP {

class Channel;
class ChannelImpl;
class Envelope;
class Frame;

// Publishes on a channel in publisher-confirm mode and numbers the
// publications with the broker's delivery tags (from 1, again from 1 after
// a channel failure). Shares the channel with its handle; replaces the
// channel's error callback while it lives. close() closes the channel once
// nothing is unacknowledged. Owned by its user; a callback may destroy it.
class Tagger : public Watchable
{
public:
    using ErrorCallback = std::function<void(const char *message)>;

    // Throws the standard runtime error "could not enable publisher
    // confirms" when confirm.select could not be sent.
    explicit Tagger(Channel &channel);
    Tagger(const Tagger &) = delete;
    Tagger &operator=(const Tagger &) = delete;
    // Detaches from the channel's callbacks; does not close the channel.
    ~Tagger() override;

    // The delivery tag of the publication, 0 when it was not (completely)
    // sent: after close(), or once the channel is closing or gone.
    uint64_t publish(const std::string &exchange, const std::string &routingKey, const Envelope &envelope,
                     int flags = 0);

    // Closes the channel once nothing is unacknowledged; the same result on
    // every call. It fails when the channel fails first.
    Deferred &close();

    // On a channel that is no longer usable, or closing, the callback runs at once.
    void onError(ErrorCallback callback);

    // Why the last publication got no tag, null when it got one: closing
    // after close(), else the channel's refusal (ChannelImpl::refusal).
    const char *refusal() const { return _refusal; }
    // The refusal of a publication after close().
    static constexpr const char *closing = "the publisher is closing";

    virtual size_t unacknowledged() const { return 0; }

protected:
    virtual bool send(uint64_t deliveryTag, const Frame &frame);
    // The channel failed.
    virtual void reportError(const char *message);
    virtual void onAck(uint64_t deliveryTag, bool multiple);
    virtual void onNack(uint64_t deliveryTag, bool multiple);
    // The channel ended and nothing more will be confirmed: settle what is
    // still outstanding as lost with the message.
    virtual void reportLost(const char *) {}

private:
    // Reports the close result exactly once, whichever comes first: the
    // channel's close or its failure. Shared with the callbacks of the
    // channel's close, so the Tagger need not outlive them.
    struct CloseLink
    {
        std::shared_ptr<Deferred> result;
        bool done = false;
        void success();
        void error(const char *message);
    };

    // The channel was closed by channel.close-ok.
    void reportClosed(const char *message);
    // Closes the channel when a close was asked for and nothing is outstanding.
    void closeWhenDone();

    std::shared_ptr<ChannelImpl> _implementation;
    uint64_t _current = 1;
    ErrorCallback _errorCallback;
    // set by close(): its presence means a close was requested
    std::shared_ptr<CloseLink> _closeLink;
    bool _closeSent = false;
    const char *_refusal = nullptr;
};

}
