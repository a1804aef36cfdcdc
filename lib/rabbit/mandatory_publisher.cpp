#include "rabbit/mandatory_publisher.h"

#include <string_view>
#include <utility>

#include "amqp/channel/flags.h"
#include "amqp/fields/delivery_mode.h"
#include "amqp/fields/envelope.h"

namespace Zorvane::Rabbit {

MandatoryPublisher::MandatoryPublisher(AMQP::Channel &channel)
    : _recall(channel.recall().shared_from_this()), _reliable(std::make_unique<AMQP::Reliable<AMQP::Tagger>>(channel))
{
    // the returned message is taken frame by frame as it arrives, never assembled: no step reads more than a
    // frame of it, and a large one costs no memory of its own
    std::weak_ptr<State> weak = _state;
    auto ledger = [weak](auto step) {
        return [weak, step](auto &&...arguments) {
            if (auto state = weak.lock()) step(state->ledger, arguments...);
        };
    };
    _recall
        ->onBegin(ledger([](ReturnLedger &returns, const std::string &exchange, const std::string &routingKey) {
            returns.beginReturn(exchange, routingKey);
        }))
        .onSize(ledger([](ReturnLedger &returns, uint64_t size) { returns.returnSize(size); }))
        .onData(ledger([](ReturnLedger &returns, const char *data, size_t size) {
            returns.returnData(std::string_view(data, size));
        }))
        .onComplete(ledger([](ReturnLedger &returns) { returns.endReturn(); }));
}

MandatoryPublisher::~MandatoryPublisher()
{
    // the pending publications are refused while the state still hears of them
    _reliable.reset();
    _recall->onBegin(nullptr).onSize(nullptr).onData(nullptr).onComplete(nullptr);
}

bool MandatoryPublisher::publish(const std::string &exchange, const std::string &routingKey, std::string_view body,
                                 Settle settle, uint64_t timestamp, std::shared_ptr<const void> owner)
{
    AMQP::Envelope envelope(body.data(), body.size());
    if (owner) envelope.share(std::move(owner));
    return send(exchange, routingKey, envelope, std::move(settle), timestamp);
}

bool MandatoryPublisher::publish(const std::string &exchange, const std::string &routingKey,
                                 const AMQP::BodyPieces &body, std::shared_ptr<const void> owner, Settle settle,
                                 uint64_t timestamp)
{
    AMQP::Envelope envelope(nullptr, 0);
    envelope.share(std::move(owner), body);
    return send(exchange, routingKey, envelope, std::move(settle), timestamp);
}

bool MandatoryPublisher::send(const std::string &exchange, const std::string &routingKey, AMQP::Envelope &envelope,
                              Settle settle, uint64_t timestamp)
{
    if (envelope.bodySize() > largestMessage) {
        settle(Outcome::tooLarge);
        return false;
    }
    envelope.setDeliveryMode(AMQP::persistent);
    if (timestamp != 0) envelope.setTimestamp(timestamp);
    // one shared record for both callbacks, which then fit std::function without an allocation of their own
    auto waiting = std::make_shared<Waiting>(Waiting{_state, 0, std::move(settle)});
    // a body written where it lies is digested only should a message come back: no pass over it here
    const std::string_view body(envelope.body() ? envelope.body() : "", envelope.body() ? envelope.bodySize() : 0);
    waiting->id = envelope.owner() ? _state->ledger.add(exchange, routingKey, envelope.pieces(), envelope.owner())
                                   : _state->ledger.add(ReturnLedger::fingerprint(exchange, routingKey, body));
    // a publication refused at once reports while its callbacks are set: its entry goes then, its reason
    // readable meanwhile
    try {
        publish(exchange, routingKey, envelope, waiting);
    } catch (...) {
        // never made: its entry would keep every later one, and what they keep, for ever
        _refusal = nullptr;
        _state->ledger.settle(waiting->id);
        throw;
    }
    _refusal = nullptr;
    return true;
}

void MandatoryPublisher::publish(const std::string &exchange, const std::string &routingKey,
                                 const AMQP::Envelope &envelope, const std::shared_ptr<Waiting> &waiting)
{
    AMQP::DeferredPublish &published = _reliable->publish(exchange, routingKey, envelope, AMQP::mandatory);
    _refusal = published ? nullptr : _reliable->refusal();
    published
        .onAck([waiting] {
            auto self = waiting;
            bool returned = self->state->ledger.settle(self->id);
            // a returned one is the caller's to judge
            if (!returned && self->state->backoff) self->state->backoff->confirmed();
            self->settle(returned ? Outcome::returned : Outcome::confirmed);
        })
        .onLost([waiting] {
            auto self = waiting;
            self->state->ledger.settle(self->id);
            if (self->state->backoff) self->state->backoff->refused();
            self->settle(Outcome::refused);
        });
}

}
