/*
 * Publishes with the mandatory flag and tells a confirm, a return and a loss apart. Each
 * publication gets an increasing id and an entry in the shared state, holding its exchange,
 * routing key, body size and body hash. The channel's return handler marks one unreturned entry to
 * the same place. The ack callback settles the entry and reports returned or confirmed by that
 * mark, and the lost callback reports refused.
 */
#include "rabbit/mandatory.h"

#include <string_view>
#include <utility>

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/deferred_recall.h"
#include "amqp/channel/flags.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"

namespace Zorvane::Rabbit {

namespace {

size_t digest(const char *body, uint64_t size)
{
    // A null body hashes as an empty one.
    return std::hash<std::string_view>()(std::string_view(body ? body : "", body ? size : 0));
}

}

Mandatory::Mandatory(AMQP::Channel &channel) : _channel(channel.implementation())
{
    std::weak_ptr<State> state = _state;
    // Holds the state only weakly, so a return that comes after the state is gone does nothing.
    _channel->recall().onReceived([state](const AMQP::Message &message, int16_t, const std::string &) {
        if (auto alive = state.lock()) alive->onReturned(message);
    });
}

Mandatory::~Mandatory() { _channel->recall().onReceived(nullptr); }

AMQP::DeferredPublish &Mandatory::publish(AMQP::Reliable<AMQP::Tagger> &publisher, const std::string &exchange,
                                          const std::string &routingKey, const AMQP::Envelope &envelope,
                                          Callback confirmed, Callback returned, Callback refused)
{
    uint64_t id = ++_state->next;
    _state->entries.emplace(
        id, Entry{exchange, routingKey, envelope.bodySize(), digest(envelope.body(), envelope.bodySize())});
    // a publication refused at once reports while its callbacks are set: its entry goes then
    return publisher.publish(exchange, routingKey, envelope, AMQP::mandatory)
        .onAck([state = _state, id, confirmed = std::move(confirmed), returned = std::move(returned)] {
            // Reports returned only when a return marked the entry first. An id already settled
            // reports confirmed.
            if (state->settle(id)) returned();
            else confirmed();
        })
        .onLost([state = _state, id, refused = std::move(refused)] {
            // Refused whatever the mark, so settle's answer is ignored here.
            state->settle(id);
            refused();
        });
}

size_t Mandatory::pending() const { return _state->entries.size(); }

void Mandatory::State::onReturned(const AMQP::Message &message)
{
    uint64_t size = message.bodySize();
    size_t returnedDigest = digest(message.body(), size);
    Entry *sameKey = nullptr;
    for (auto &[id, entry] : entries) {
        // Marked entries are passed over, so two returns of equal bodies to one place mark two
        // different publications.
        if (entry.returned || entry.exchange != message.exchange() || entry.routingKey != message.routingKey())
            continue;
        if (entry.size == size && entry.digest == returnedDigest) {
            entry.returned = true;
            return;
        }
        // Remembers only the first entry to the same place with another body; an exact match found
        // later still wins, since only an exact match returns early.
        if (!sameKey) sameKey = &entry;
    }
    // a body that matches none (never seen with RabbitMQ): the oldest to the same place is as good a guess as any
    if (sameKey) sameKey->returned = true;
}

bool Mandatory::State::settle(uint64_t id)
{
    auto found = entries.find(id);
    // An unknown id, for example one settled twice, counts as not returned.
    if (found == entries.end()) return false;
    bool returned = found->second.returned;
    entries.erase(found);
    return returned;
}

}
