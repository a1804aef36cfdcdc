#include "dns/inbound.h"
#include <functional>

namespace DNS {

void Inbound::subscribe(Processor *processor, const Ip &server, uint16_t id)
{
    auto [first, last] = _subscriptions.equal_range(id);
    for (auto entry = first; entry != last; ++entry)
        if (entry->second.second == processor && entry->second.first == server) return;
    _subscriptions.emplace(id, std::make_pair(server, processor));
}

void Inbound::unsubscribe(Processor *processor, const Ip &server, uint16_t id)
{
    auto [first, last] = _subscriptions.equal_range(id);
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second.second != processor || entry->second.first != server) continue;
        _subscriptions.erase(entry);
        break;
    }
    if (_subscriptions.empty()) reset();
}

Processor *Inbound::subscriber(uint16_t id, const Ip &server) const
{
    // ids are unique among a core's lookups in flight: one match, as a rule
    Processor *found = nullptr;
    auto [first, last] = _subscriptions.equal_range(id);
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second.first != server) continue;
        if (!found || std::less<Processor *>()(entry->second.second, found)) found = entry->second.second;
    }
    return found;
}

Inbound::Subscription Inbound::take()
{
    auto least = _subscriptions.begin();
    for (auto entry = _subscriptions.begin(); entry != _subscriptions.end(); ++entry) {
        Subscription candidate(entry->first, entry->second.first, entry->second.second);
        if (candidate < Subscription(least->first, least->second.first, least->second.second)) least = entry;
    }
    Subscription result(least->first, least->second.first, least->second.second);
    _subscriptions.erase(least);
    return result;
}

}
