#include "rabbit/delivery_tries.h"

#include <algorithm>

namespace Zorvane::Rabbit {

namespace {

// the size in as well: a digest shared by chance needs the same size too
uint64_t sized(uint64_t digest, uint64_t size) { return digest ^ (size * 0x9e3779b97f4a7c15ULL); }

}

uint64_t DeliveryTries::key(std::string_view body) noexcept
{
    using Zorvane::Toolbox::KeyedHash;
    return sized(KeyedHash::sipHash13(KeyedHash::processKey(), body), body.size());
}

DeliveryTries::Digest::Digest() noexcept
    : _stream(Toolbox::KeyedHash::Stream::stream13(Toolbox::KeyedHash::processKey()))
{}

void DeliveryTries::Digest::add(std::string_view piece) noexcept
{
    _stream.add(piece);
    _size += piece.size();
}

uint64_t DeliveryTries::Digest::key() const noexcept { return sized(_stream.finish(), _size); }

unsigned DeliveryTries::add(const Delivery &delivery, bool counted)
{
    auto [where, added] = _tries.try_emplace(delivery.body);
    if (added) {
        where->second.stamp = ++_stamp;
        try {
            _order.emplace_back(delivery.body, where->second.stamp);
        } catch (...) {
            _tries.erase(where);
            throw;
        }
    }
    unsigned &count = copy(where->second, delivery.redelivered);
    if (counted) ++count;
    const unsigned tries = count;
    trim(delivery.body);
    return tries;
}

unsigned &DeliveryTries::copy(Copies &copies, bool redelivered)
{
    auto &counts = copies.counts;
    // one body's copies are bounded as all are: past it, its returns go to the copies it has
    if (counts.empty() || (!redelivered && counts.size() < capacity)) {
        counts.push_back(0);
        ++_copies;
        return counts.back();
    }
    return *std::min_element(counts.begin(), counts.end());
}

void DeliveryTries::forget(const Delivery &delivery)
{
    if (!delivery.redelivered) return;
    auto where = _tries.find(delivery.body);
    if (where == _tries.end()) return;
    auto &counts = where->second.counts;
    // the copy settled cannot be told from the others: the most counted goes, the others keep theirs
    counts.erase(std::max_element(counts.begin(), counts.end()));
    --_copies;
    if (counts.empty()) _tries.erase(where);
    compact();
}

void DeliveryTries::trim(uint64_t kept)
{
    while (_copies > capacity && !_order.empty()) {
        auto [body, stamp] = _order.front();
        _order.pop_front();
        auto where = _tries.find(body);
        if (where == _tries.end() || where->second.stamp != stamp) continue;
        if (body == kept) {
            // the body just counted stays: it goes last
            _order.emplace_back(body, stamp);
            if (_tries.size() == 1) break;
            continue;
        }
        _copies -= where->second.counts.size();
        _tries.erase(where);
    }
}

void DeliveryTries::compact()
{
    if (_order.size() <= 2 * _tries.size() + capacity) return;
    try {
        std::deque<std::pair<uint64_t, uint64_t>> order;
        for (const auto &entry : _order) {
            auto where = _tries.find(entry.first);
            if (where != _tries.end() && where->second.stamp == entry.second) order.push_back(entry);
        }
        _order.swap(order);
    } catch (...) {
        // no memory to compact now: the next forget tries again
    }
}

}
