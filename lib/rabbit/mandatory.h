#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "amqp/channel/channel.h"
#include "amqp/channel/deferred_publish.h"
#include "amqp/channel/reliable.h"
#include "amqp/channel/tagger.h"

namespace AMQP {
class ChannelImpl;
class Envelope;
class Message;
}

namespace Zorvane::Rabbit {

/**
 *  Publishes with the mandatory flag and tells the three ends of a
 *  publication apart: confirmed (the broker routed it to a queue),
 *  returned (nothing is bound to take it: the broker returned it and then
 *  confirmed it all the same) and refused (negatively acknowledged, lost
 *  with the channel, or refused at once). Without the flag the broker drops
 *  such a message and confirms it, so a source would be settled for a
 *  publication that went nowhere.
 *
 *  RabbitMQ sends basic.return on the channel before the confirm of the same
 *  message, so the return is matched to its publication before the confirm
 *  settles it. basic.return carries no delivery tag: a return is matched to
 *  the oldest unsettled publication with the same exchange, routing key and
 *  body (two with the same body are the same message, whichever of them
 *  counts as returned). Nothing is added to the message itself.
 *
 *  Listens for the returns of the channel it is made on (it takes the
 *  channel's one handler of returned messages); every publication must go
 *  through a publisher on that channel. The publications' callbacks hold
 *  what they need, so they may report after this object is gone. What it
 *  keeps per publication is a few numbers, from the oldest unsettled one
 *  on. Main loop only.
 */
class Mandatory
{
public:
    /** how the broker answered for a publication */
    enum class Outcome {
        confirmed, // routed to a queue
        returned,  // nothing is bound to take it: returned, then confirmed
        refused,   // negatively acknowledged, lost with the channel, or refused at once
    };
    using Settle = std::function<void(Outcome outcome)>;

    explicit Mandatory(AMQP::Channel &channel);
    Mandatory(const Mandatory &) = delete;
    Mandatory &operator=(const Mandatory &) = delete;
    /** the channel's returns no longer reach it */
    virtual ~Mandatory();

    /**
     *  Publishes with the mandatory flag; settle is told the outcome once,
     *  as Reliable reports (it may destroy the publisher, within Reliable's
     *  rules). Returns the publication, for an onError of the caller's own.
     */
    AMQP::DeferredPublish &publish(AMQP::Reliable<AMQP::Tagger> &publisher, const std::string &exchange,
                                   const std::string &routingKey, const AMQP::Envelope &envelope, Settle settle);

private:
    // one publication until the broker answered for it; what identifies a returned message
    struct Entry
    {
        // of exchange and routing key together
        size_t place;
        uint64_t size;
        size_t body;
        bool returned = false;
        bool settled = false;
    };

    // shared with the callbacks, which may outlive this object
    struct State
    {
        // in publication order, from the oldest one not yet settled
        std::deque<Entry> entries;
        // the number of the front entry; the next publication's follows the last entry's
        uint64_t first = 1;
        // marks the publication a returned message belongs to
        void onReturned(const AMQP::Message &message);
        // the publication is answered for: whether it was returned first
        bool settle(uint64_t id);
    };

    // one publication's way to its outcome, shared by its two callbacks
    struct Waiting
    {
        std::shared_ptr<State> state;
        uint64_t id;
        Settle settle;
    };

    std::shared_ptr<AMQP::ChannelImpl> _channel;
    std::shared_ptr<State> _state = std::make_shared<State>();
};

}
