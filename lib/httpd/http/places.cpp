#include "httpd/http/places.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "toolbox/keyed_hash.h"

namespace Zorvane::Httpd {

namespace {

/** an IPv6 client is one host by its /64: the rest of the address is its own to choose */
constexpr size_t ipv6Prefix = 8;

}

bool Places::Key::operator==(const Key &other) const
{
    return size == other.size && memcmp(bytes, other.bytes, size) == 0;
}

size_t Places::KeyHash::operator()(const Key &key) const noexcept
{
    const std::string_view text(reinterpret_cast<const char *>(key.bytes), key.size);
    return static_cast<size_t>(Toolbox::KeyedHash::sipHash13(Toolbox::KeyedHash::processKey(), text));
}

Places::Key Places::keyOf(const DNS::Ip &address)
{
    Key key;
    key.bytes[0] = address.version();
    const size_t size = address.version() == 6 ? ipv6Prefix : address.size();
    memcpy(key.bytes + 1, address.data(), size);
    key.size = static_cast<uint8_t>(1 + size);
    return key;
}

Places::~Places()
{
    // connections outlive no server, but their seats must not point here afterwards
    while (!_ranks.empty()) {
        const Address *address = _ranks.begin()->address;
        address->seats.begin()->seat->leave();
    }
}

void Places::seat(Seat &seat, const DNS::Ip &address, const Standing &standing)
{
    if (seat._places == this) return seat.update(standing);
    seat.leave();
    const Key key = keyOf(address);
    Address &entry = _addresses[key];
    entry.key = key;
    seat._places = this;
    seat._address = &entry;
    seat._number = ++_numbers;
    seat._standing = standing;
    seat._sharePosition = entry.seats.insert(Entry{0, 0, seat._number, &seat}).first;
    ++entry.count;
    seat._ruleOrder = nullptr;
    seat._spare = Order::node_type();
    seat._kept = false;
    seat._keptSpare = Order::node_type();
    seat.update(standing);
}

void Places::rerank(Address &address)
{
    Ranks::node_type node;
    if (address.ranked) node = _ranks.extract(address.rank);
    address.ranked = false;
    if (address.count == 0) return;
    const Entry &least = *address.seats.begin();
    const Rank rank{address.count, least.first, least.second, least.number, &address};
    if (node.empty()) {
        address.rank = _ranks.insert(rank).first;
    } else {
        node.value() = rank;
        address.rank = _ranks.insert(std::move(node)).position;
    }
    address.ranked = true;
}

void Places::Seat::update(const Standing &standing)
{
    _standing = standing;
    if (_places == nullptr) return;
    // the nodes are moved, never made again: a change costs no allocation
    auto node = _address->seats.extract(_sharePosition);
    node.value().first = static_cast<double>(standing.share);
    node.value().second = standing.order;
    _sharePosition = _address->seats.insert(std::move(node)).position;
    // the address's least useful place may be another now
    _places->rerank(*_address);
    _places->rank(*this);
    _places->keep(*this);
}

void Places::keep(Seat &seat)
{
    Order::node_type node = seat._kept ? _kept.extract(seat._keptPosition) : std::move(seat._keptSpare);
    seat._kept = seat._standing.rule == Standing::Rule::waiting && seat._standing.keptAlive;
    if (!seat._kept) {
        seat._keptSpare = std::move(node);
        return;
    }
    const Entry entry{seat._standing.since, 0, seat._number, &seat};
    if (node.empty()) {
        seat._keptPosition = _kept.insert(entry).first;
        return;
    }
    node.value() = entry;
    seat._keptPosition = _kept.insert(std::move(node)).position;
}

void Places::rank(Seat &seat)
{
    Order::node_type node = seat._ruleOrder ? seat._ruleOrder->extract(seat._rulePosition) : std::move(seat._spare);
    const Standing &standing = seat._standing;
    Order *order = standing.rule == Standing::Rule::waiting ? &_waiting
                   : standing.rule == Standing::Rule::slow  ? &_slow
                                                            : nullptr;
    seat._ruleOrder = order;
    if (order == nullptr) {
        seat._spare = std::move(node);
        return;
    }
    const Entry entry{standing.rule == Standing::Rule::waiting ? standing.since : standing.rate, 0, seat._number,
                      &seat};
    if (node.empty()) {
        seat._rulePosition = order->insert(entry).first;
        return;
    }
    node.value() = entry;
    seat._rulePosition = order->insert(std::move(node)).position;
}

void Places::Seat::leave()
{
    if (_places == nullptr) return;
    if (_ruleOrder) _ruleOrder->erase(_rulePosition);
    _ruleOrder = nullptr;
    _spare = Order::node_type();
    if (_kept) _places->_kept.erase(_keptPosition);
    _kept = false;
    _keptSpare = Order::node_type();
    _address->seats.erase(_sharePosition);
    Places *places = _places;
    Address *address = _address;
    _places = nullptr;
    _address = nullptr;
    --address->count;
    places->rerank(*address);
    // an address without a place keeps no entry: the table's size follows the connections
    if (address->count == 0) {
        const Key key = address->key;
        places->_addresses.erase(key);
    }
}

Places::Seat *Places::first(const Order &order, const Seat *skip)
{
    auto at = order.begin();
    if (at != order.end() && at->seat == skip) ++at;
    return at == order.end() ? nullptr : at->seat;
}

const Places::Address *Places::top(const Address *own) const
{
    auto at = _ranks.rbegin();
    if (at != _ranks.rend() && at->address == own) ++at;
    return at == _ranks.rend() ? nullptr : at->address;
}

Places::Seat *Places::first(const Order &order, const Seat *skip, const Address *own, size_t held, double until)
{
    int passed = 0;
    for (auto at = order.begin(); at != order.end() && at->first <= until && passed <= attempts; ++at, ++passed) {
        const Address *address = at->seat->_address;
        if (at->seat != skip && (own == nullptr || address == own || address->count > held)) return at->seat;
    }
    return nullptr;
}

Places::Seat *Places::candidate(const Seat *newcomer, double now, bool &byAddress) const
{
    byAddress = false;
    const Address *own = newcomer ? newcomer->_address : nullptr;
    // the newcomer's own place does not count for its address
    const size_t held = own ? own->count - 1 : 0;
    if (own) {
        // a place moves to even out a real excess, never to swap which one holds one more
        const Address *most = top(own);
        if (most && most->count >= held + 2) {
            Seat *seat = first(most->seats, newcomer);
            if (seat && seat->_standing.share != Standing::Share::never) {
                byAddress = true;
                return seat;
            }
        }
    }
    // an address that holds no more than the newcomer's would hold one place fewer than it afterwards and take
    // it back: its places are not the newcomer's to take
    Seat *waiting = first(_waiting, newcomer, own, held, now);
    if (waiting) return waiting;
    // no connection that takes its answer is cut, and nobody is refused, while an idle kept-alive one holds a
    // place, whatever its address holds: the one idle longest gives way
    if (own && (waiting = first(_kept, newcomer, nullptr, 0, now))) return waiting;
    return first(_slow, newcomer, own, held, std::numeric_limits<double>::infinity());
}

Places::Choice Places::choose(const Seat *newcomer, double now)
{
    // a newcomer owed a place by address takes one even when every ranking it asked had gone stale:
    // the ranking says which of that address's places goes, not whether one does
    Seat *owed = nullptr;
    Standing::Share owedShare = Standing::Share::never;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        bool byAddress = false;
        Seat *seat = candidate(newcomer, now, byAddress);
        if (seat == nullptr) break;
        const Standing ranked = seat->_standing;
        const Standing fresh = seat->_owner->standing(now);
        seat->update(fresh);
        // it stands as it was ranked, or gives way more readily still
        const bool still =
            byAddress ? fresh.share <= ranked.share && fresh.share != Standing::Share::never
            : ranked.rule == Standing::Rule::waiting
                ? fresh.rule == Standing::Rule::waiting && fresh.since <= now
                : fresh.rule != Standing::Rule::kept && (fresh.rule == Standing::Rule::slow || fresh.since <= now);
        if (still) return {seat->_owner, byAddress};
        if (byAddress && fresh.share < owedShare) {
            owed = seat;
            owedShare = fresh.share;
        }
    }
    // its standing was asked just now: the least useful of those asked
    if (owed != nullptr && owed->_places == this) return {owed->_owner, true};
    return {};
}

}
