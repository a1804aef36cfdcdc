#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "amqp/channel/channel.h"
#include "amqp/channel/deferred.h"
#include "amqp/channel/deferred_publish.h"
#include "amqp/channel/deferred_recall.h"
#include "amqp/channel/reliable.h"
#include "amqp/channel/tagger.h"
#include "amqp/fields/body_pieces.h"
#include "rabbit/requeue_backoff.h"
#include "rabbit/return_ledger.h"

namespace AMQP {
class Envelope;
class Message;
}

namespace Zorvane::Rabbit {

/**
 *  The one way a service publishes on behalf of a source message it
 *  settles afterwards, and the one owner of the whole publication: the
 *  message is persistent (delivery mode 2), so that what the broker
 *  confirmed survives its restart, it is published with publisher
 *  confirms and the mandatory flag, and each publication is told one of
 *  its four ends: confirmed (the broker routed it to a queue), returned
 *  (nothing is bound to take it: the broker returned it and then confirmed
 *  it all the same), refused (negatively acknowledged, lost with the
 *  channel, or refused at once) or tooLarge (never sent). Without the flag
 *  the broker drops such a message and confirms it, so a source would be
 *  settled for a publication that went nowhere. A back-off, when given,
 *  hears of every confirmed and every refused publication.
 *
 *  RabbitMQ sends basic.return on the channel before the confirm of the same
 *  message, so the return is matched to its publication before the confirm
 *  settles it (ReturnLedger: by exchange, routing key and body, under keys
 *  no producer knows, or by the kept body's bytes). The returned message
 *  is taken frame by frame as it arrives and never assembled: however
 *  large, it costs no memory that could run out, and no step on the loop
 *  reads more than a frame of each body alike. Nothing is added to the message itself; only the
 *  returned publication's own source is concerned, never another one.
 *
 *  Puts the channel in confirm mode and takes its one handler of returned
 *  messages and its error callback (onError); every publication on the
 *  channel must go through this object. The publications' callbacks hold
 *  what they need, so they may report after this object is gone. What it
 *  keeps per publication is a few numbers, from the oldest unsettled one
 *  on. Owned by the service part that publishes; the channel handle must
 *  outlive it. Main loop only.
 */
class MandatoryPublisher
{
public:
    /** how the broker answered for a publication */
    enum class Outcome {
        confirmed, // routed to a queue
        returned,  // nothing is bound to take it: returned, then confirmed
        refused,   // negatively acknowledged, lost with the channel, or refused at once
        tooLarge,  // larger than largestMessage: not sent, it never will be
    };
    using Settle = std::function<void(Outcome outcome)>;

    /**
     *  The largest message published: RabbitMQ's own bound by default
     *  (max_message_size). The broker closes the channel for a larger one,
     *  which would end the service, and the next instance alike when the
     *  source comes to it again: such a body is never sent, its outcome is
     *  tooLarge.
     */
    static constexpr size_t largestMessage = size_t(128) << 20;

    /** Throws the standard runtime error when confirm mode cannot be asked for. */
    explicit MandatoryPublisher(AMQP::Channel &channel);
    MandatoryPublisher(const MandatoryPublisher &) = delete;
    MandatoryPublisher &operator=(const MandatoryPublisher &) = delete;
    /** what is still pending is settled as refused; the channel's returns no longer reach it */
    virtual ~MandatoryPublisher();

    /**
     *  Publishes the body as a persistent message, with the timestamp
     *  property when it is not 0, with the mandatory flag; settle is told
     *  the outcome once, as the reliable publisher reports (it may destroy
     *  this object, except for a publication refused at once or too large,
     *  which report while this call runs). Returns false when the body was
     *  too large to send. With an owner that keeps the body's bytes, a
     *  large body is written from where it lies as the socket drains (the
     *  owner kept until then) instead of being copied into the output.
     */
    bool publish(const std::string &exchange, const std::string &routingKey, std::string_view body, Settle settle,
                 uint64_t timestamp = 0, std::shared_ptr<const void> owner = nullptr);
    /**
     *  The same, of a body made of a few pieces that the owner keeps alive:
     *  published as their concatenation, which is never made; a large one
     *  is written from where its pieces lie.
     */
    bool publish(const std::string &exchange, const std::string &routingKey, const AMQP::BodyPieces &body,
                 std::shared_ptr<const void> owner, Settle settle, uint64_t timestamp = 0);

    /** told of every confirmed and every refused publication; not owned, must outlive this object */
    void backoff(RequeueBackoff *backoff) { _state->backoff = backoff; }

    /** the channel failed: every pending publication is refused first */
    void onError(AMQP::Tagger::ErrorCallback callback) { _reliable->onError(std::move(callback)); }

    /** closes the channel once every publication is answered for; later ones are refused */
    AMQP::Deferred &close() { return _reliable->close(); }

    /** publications the broker has not answered for yet */
    size_t pending() const { return _reliable->unacknowledged(); }

    /**
     *  Why the publication whose settle callback runs now as refused was
     *  never sent: want of memory, a channel or connection that takes no
     *  more, a name or frame too large (AMQP::Tagger::refusal). Null when
     *  the broker refused it or it was lost with the channel: RabbitMQ had
     *  it. Read within that callback.
     */
    const char *refusal() const { return _refusal; }

private:
    // shared with the callbacks, which may outlive this object
    struct State
    {
        ReturnLedger ledger;
        RequeueBackoff *backoff = nullptr;
    };

    // one publication's way to its outcome, shared by its two callbacks
    struct Waiting
    {
        std::shared_ptr<State> state;
        uint64_t id;
        Settle settle;
    };

    // either publish(): the envelope made persistent, kept in the ledger and published
    bool send(const std::string &exchange, const std::string &routingKey, AMQP::Envelope &envelope, Settle settle,
              uint64_t timestamp);
    // the publication itself, its outcome told to the record
    void publish(const std::string &exchange, const std::string &routingKey, const AMQP::Envelope &envelope,
                 const std::shared_ptr<Waiting> &waiting);

    // the channel's receiver of returns, shared with the channel
    std::shared_ptr<AMQP::DeferredRecall> _recall;
    std::shared_ptr<State> _state = std::make_shared<State>();
    // reset first in the destructor: what it still holds settles through the state
    std::unique_ptr<AMQP::Reliable<AMQP::Tagger>> _reliable;
    // the refusal of the publication refused while publish() runs
    const char *_refusal = nullptr;
};

}
