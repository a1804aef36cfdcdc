#include "rabbit/return_ledger.h"

#include <cstring>
#include <utility>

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

bool ReturnLedger::alike(const AMQP::BodyPieces &body, uint64_t offset, std::string_view piece)
{
    // the piece may span the kept body's own pieces
    bool same = true;
    size_t at = 0;
    const uint64_t covered = body.visit(offset, piece.size(), [&](const char *data, uint64_t length) {
        same = same && std::memcmp(data, piece.data() + at, static_cast<size_t>(length)) == 0;
        at += static_cast<size_t>(length);
    });
    return same && covered == piece.size();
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
    if (!owner) return add(fingerprint(exchange, routingKey, body));
    return add(exchange, routingKey, AMQP::BodyPieces(body.data(), body.size()), std::move(owner));
}

uint64_t ReturnLedger::add(std::string_view exchange, std::string_view routingKey, const AMQP::BodyPieces &body,
                           std::shared_ptr<const void> owner)
{
    if (!owner) {
        Fingerprint fingerprint = place(exchange, routingKey, static_cast<size_t>(body.size()));
        digest(fingerprint, body);
        return add(fingerprint);
    }
    Entry entry;
    entry.fingerprint = place(exchange, routingKey, static_cast<size_t>(body.size()));
    entry.body = body;
    entry.owner = std::move(owner);
    _entries.push_back(std::move(entry));
    return _first + _entries.size() - 1;
}

ReturnLedger::Entry *ReturnLedger::entry(uint64_t id)
{
    if (id < _first || id - _first >= _entries.size()) return nullptr;
    return &_entries[id - _first];
}

void ReturnLedger::beginReturn(std::string_view exchange, std::string_view routingKey)
{
    dropReturn();
    _return.emplace(KeyedHash::processKey(), checkKey());
    _return->fingerprint = place(exchange, routingKey, 0);
}

void ReturnLedger::returnSize(uint64_t size)
{
    if (!_return || _return->sized) return dropReturn();
    _return->sized = true;
    _return->fingerprint.size = size;
    // only what was published before the return began can be the returned one
    for (uint64_t id = _first; id < _first + _entries.size(); ++id) {
        Entry &entry = _entries[id - _first];
        if (entry.settled || entry.returned || !entry.fingerprint.samePlace(_return->fingerprint) ||
            entry.fingerprint.size != size)
            continue;
        entry.candidate = true;
        if (_return->from == 0) _return->from = id;
        _return->to = id;
        if (!entry.owner) _return->digesting = true;
    }
}

void ReturnLedger::returnData(std::string_view piece)
{
    if (!_return || !_return->sized || piece.empty()) return;
    // more than its header announced: no body is alike (the channel fails on it besides)
    if (piece.size() > _return->fingerprint.size - _return->taken) return dropReturn();
    for (uint64_t id = _return->from; _return->from != 0 && id <= _return->to; ++id) {
        Entry *candidate = entry(id);
        if (!candidate || !candidate->candidate || !candidate->owner) continue;
        // the same bytes of the kept body, and no more of it
        if (!alike(candidate->body, _return->taken, piece)) candidate->candidate = false;
    }
    if (_return->digesting) {
        _return->body.add(piece);
        _return->bodyCheck.add(piece);
    }
    _return->taken += piece.size();
}

void ReturnLedger::endReturn()
{
    if (!_return || !_return->sized || _return->taken != _return->fingerprint.size) return dropReturn();
    Entry *returned = match();
    // a body that matches none (never seen with RabbitMQ): the oldest to the same place is as good a guess as any
    if (!returned) returned = oldestOfThePlace();
    if (returned) returned->returned = true;
    dropReturn();
}

ReturnLedger::Entry *ReturnLedger::match()
{
    Fingerprint returned = _return->fingerprint;
    if (_return->digesting) {
        returned.body = _return->body.finish();
        returned.bodyCheck = _return->bodyCheck.finish();
    }
    for (uint64_t id = _return->from; _return->from != 0 && id <= _return->to; ++id) {
        Entry *candidate = entry(id);
        if (!candidate || !candidate->candidate) continue;
        // a kept body alike in every piece, or a digested one with the returned body's digests
        if (candidate->owner || candidate->fingerprint == returned) return candidate;
    }
    return nullptr;
}

ReturnLedger::Entry *ReturnLedger::oldestOfThePlace()
{
    for (Entry &entry : _entries)
        if (!entry.settled && !entry.returned && entry.fingerprint.samePlace(_return->fingerprint)) return &entry;
    return nullptr;
}

void ReturnLedger::dropReturn()
{
    if (!_return) return;
    for (uint64_t id = _return->from; _return->from != 0 && id <= _return->to; ++id)
        if (Entry *candidate = entry(id)) candidate->candidate = false;
    _return.reset();
}

bool ReturnLedger::settle(uint64_t id)
{
    if (id < _first || id - _first >= _entries.size()) return false;
    Entry &entry = _entries[id - _first];
    if (entry.settled) return false;
    entry.settled = true;
    // its kept body is let go: no later piece of a return is compared with it
    entry.candidate = false;
    entry.owner.reset();
    bool returned = entry.returned;
    while (!_entries.empty() && _entries.front().settled) {
        _entries.pop_front();
        ++_first;
    }
    return returned;
}

}
