#include "rabbit/delivery_tries.h"

#include "toolbox/keyed_hash.h"

namespace Zorvane::Rabbit {

uint64_t DeliveryTries::key(std::string_view body)
{
    using Zorvane::Toolbox::KeyedHash;
    // the size in as well: a digest shared by chance needs the same size too
    return KeyedHash::sipHash24(KeyedHash::processKey(), body) ^ (uint64_t(body.size()) * 0x9e3779b97f4a7c15ULL);
}

unsigned DeliveryTries::add(std::string_view body)
{
    uint64_t digest = key(body);
    auto [where, added] = _tries.try_emplace(digest, 0);
    if (added) _order.push_back(digest);
    unsigned tries = ++where->second;
    while (_order.size() > capacity) {
        // the entry just counted is the last in the order: it stays
        _tries.erase(_order.front());
        _order.pop_front();
    }
    return tries;
}

}
