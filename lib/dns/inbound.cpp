#include "dns/inbound.h"

namespace DNS {

void Inbound::unsubscribe(Processor *processor, const Ip &server, uint16_t id)
{
    _subscriptions.erase(Subscription(id, server, processor));
    if (_subscriptions.empty()) reset();
}

Processor *Inbound::subscriber(uint16_t id, const Ip &server) const
{
    auto found = _subscriptions.lower_bound(Subscription(id, server, nullptr));
    if (found == _subscriptions.end() || std::get<0>(*found) != id || std::get<1>(*found) != server) return nullptr;
    return std::get<2>(*found);
}

}
