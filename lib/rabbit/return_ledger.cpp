#include "rabbit/return_ledger.h"

#include <utility>

#include "toolbox/keyed_hash.h"

namespace Zorvane::Rabbit {

namespace {

using Zorvane::Toolbox::KeyedHash;

// a second key, drawn from the process key: the two digests of a body are independent
const KeyedHash::Key &checkKey()
{
    static const KeyedHash::Key key{KeyedHash::sipHash24(KeyedHash::processKey(), "returned body check 1"),
                                    KeyedHash::sipHash24(KeyedHash::processKey(), "returned body check 2")};
    return key;
}

}

ReturnLedger::Fingerprint ReturnLedger::fingerprint(std::string_view exchange, std::string_view routingKey,
                                                    std::string_view body)
{
    Fingerprint fingerprint = place(exchange, routingKey, body.size());
    digest(fingerprint, body);
    return fingerprint;
}

ReturnLedger::Fingerprint ReturnLedger::place(std::string_view exchange, std::string_view routingKey, size_t size)
{
    const KeyedHash::Key &key = KeyedHash::processKey();
    return Fingerprint{KeyedHash::sipHash24(key, exchange), KeyedHash::sipHash24(key, routingKey), size, 0, 0};
}

void ReturnLedger::digest(Fingerprint &fingerprint, std::string_view body)
{
    fingerprint.body = KeyedHash::sipHash24(KeyedHash::processKey(), body);
    fingerprint.bodyCheck = KeyedHash::sipHash24(checkKey(), body);
}

void ReturnLedger::digest(Fingerprint &fingerprint, const AMQP::BodyPieces &body)
{
    // a body of one piece as any other; more are digested as one text, never put together
    std::string_view views[AMQP::BodyPieces::most];
    for (size_t index = 0; index < body.count(); ++index)
        views[index] = std::string_view(body[index].data, static_cast<size_t>(body[index].size));
    static_assert(AMQP::BodyPieces::most == 3);
    fingerprint.body = KeyedHash::sipHash24(KeyedHash::processKey(), {views[0], views[1], views[2]});
    fingerprint.bodyCheck = KeyedHash::sipHash24(checkKey(), {views[0], views[1], views[2]});
}

uint64_t ReturnLedger::add(const Fingerprint &fingerprint)
{
    Entry entry;
    entry.fingerprint = fingerprint;
    _entries.push_back(std::move(entry));
    return _first + _entries.size() - 1;
}

uint64_t ReturnLedger::add(std::string_view exchange, std::string_view routingKey, std::string_view body,
                           std::shared_ptr<const void> owner)
{
    return add(exchange, routingKey, AMQP::BodyPieces(body.data(), body.size()), std::move(owner));
}

uint64_t ReturnLedger::add(std::string_view exchange, std::string_view routingKey, const AMQP::BodyPieces &body,
                           std::shared_ptr<const void> owner)
{
    Entry entry;
    entry.fingerprint = place(exchange, routingKey, static_cast<size_t>(body.size()));
    entry.body = body;
    entry.owner = std::move(owner);
    _entries.push_back(std::move(entry));
    return _first + _entries.size() - 1;
}

void ReturnLedger::returned(const Fingerprint &fingerprint)
{
    Entry *samePlace = nullptr;
    for (Entry &entry : _entries) {
        if (entry.settled || entry.returned || !entry.fingerprint.samePlace(fingerprint)) continue;
        // a candidate now: digested once, and its body no longer kept
        if (entry.owner && entry.fingerprint.size == fingerprint.size) {
            digest(entry.fingerprint, entry.body);
            entry.owner.reset();
        }
        if (entry.fingerprint == fingerprint) {
            entry.returned = true;
            return;
        }
        if (!samePlace) samePlace = &entry;
    }
    // a body that matches none (never seen with RabbitMQ): the oldest to the same place is as good a guess as any
    if (samePlace) samePlace->returned = true;
}

bool ReturnLedger::settle(uint64_t id)
{
    if (id < _first || id - _first >= _entries.size()) return false;
    Entry &entry = _entries[id - _first];
    if (entry.settled) return false;
    entry.settled = true;
    entry.owner.reset();
    bool returned = entry.returned;
    while (!_entries.empty() && _entries.front().settled) {
        _entries.pop_front();
        ++_first;
    }
    return returned;
}

}
