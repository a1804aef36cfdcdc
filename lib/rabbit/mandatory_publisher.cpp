#include "rabbit/mandatory_publisher.h"

#include <string_view>
#include <utility>

#include "amqp/channel/flags.h"
#include "amqp/fields/delivery_mode.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"

namespace Zorvane::Rabbit {

namespace {

size_t digest(const char *body, uint64_t size)
{
    return std::hash<std::string_view>()(std::string_view(body ? body : "", body ? size : 0));
}

size_t place(const std::string &exchange, const std::string &routingKey)
{
    size_t hash = std::hash<std::string>()(exchange);
    // the boost way of combining two hashes
    return hash ^ (std::hash<std::string>()(routingKey) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2));
}

}

MandatoryPublisher::MandatoryPublisher(AMQP::Channel &channel)
    : _recall(channel.recall().shared_from_this()), _reliable(std::make_unique<AMQP::Reliable<AMQP::Tagger>>(channel))
{
    std::weak_ptr<State> state = _state;
    _recall->onReceived([state](const AMQP::Message &message, int16_t, const std::string &) {
        if (auto alive = state.lock()) alive->onReturned(message);
    });
}

MandatoryPublisher::~MandatoryPublisher()
{
    // the pending publications are refused while the state still hears of them
    _reliable.reset();
    _recall->onReceived(nullptr);
}

bool MandatoryPublisher::publish(const std::string &exchange, const std::string &routingKey, std::string_view body,
                                 Settle settle, uint64_t timestamp)
{
    if (body.size() > largestMessage) {
        settle(Outcome::tooLarge);
        return false;
    }
    AMQP::Envelope envelope(body.data(), body.size());
    envelope.setDeliveryMode(AMQP::persistent);
    if (timestamp != 0) envelope.setTimestamp(timestamp);
    uint64_t id = _state->first + _state->entries.size();
    _state->entries.push_back(
        Entry{place(exchange, routingKey), envelope.bodySize(), digest(envelope.body(), envelope.bodySize())});
    // one shared record for both callbacks, which then fit std::function without an allocation of their own
    auto waiting = std::make_shared<Waiting>(Waiting{_state, id, std::move(settle)});
    // a publication refused at once reports while its callbacks are set: its entry goes then
    _reliable->publish(exchange, routingKey, envelope, AMQP::mandatory)
        .onAck([waiting] {
            auto self = waiting;
            bool returned = self->state->settle(self->id);
            // a returned one is the caller's to judge
            if (!returned && self->state->backoff) self->state->backoff->confirmed();
            self->settle(returned ? Outcome::returned : Outcome::confirmed);
        })
        .onLost([waiting] {
            auto self = waiting;
            self->state->settle(self->id);
            if (self->state->backoff) self->state->backoff->refused();
            self->settle(Outcome::refused);
        });
    return true;
}

void MandatoryPublisher::State::onReturned(const AMQP::Message &message)
{
    size_t where = place(message.exchange(), message.routingKey());
    uint64_t size = message.bodySize();
    size_t body = digest(message.body(), size);
    Entry *samePlace = nullptr;
    for (Entry &entry : entries) {
        if (entry.settled || entry.returned || entry.place != where) continue;
        if (entry.size == size && entry.body == body) {
            entry.returned = true;
            return;
        }
        if (!samePlace) samePlace = &entry;
    }
    // a body that matches none (never seen with RabbitMQ): the oldest to the same place is as good a guess as any
    if (samePlace) samePlace->returned = true;
}

bool MandatoryPublisher::State::settle(uint64_t id)
{
    if (id < first || id - first >= entries.size()) return false;
    Entry &entry = entries[id - first];
    if (entry.settled) return false;
    entry.settled = true;
    bool returned = entry.returned;
    while (!entries.empty() && entries.front().settled) {
        entries.pop_front();
        ++first;
    }
    return returned;
}

}
