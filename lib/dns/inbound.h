#pragma once
#include "dns/ip.h"
#include <cstdint>
#include <set>
#include <tuple>

namespace DNS {

class Response;

/** what a socket calls on a lookup waiting for an answer */
class Processor
{
public:
    /** true when the response ended the lookup */
    virtual bool onReceived(const Ip &server, const Response &response) = 0;
    /** the TCP connection that was to carry the answer is gone; true when that ended the lookup */
    virtual bool onLost(const Ip &server) = 0;

protected:
    ~Processor() = default;
};

/**
 *  The lookups waiting for answers on one socket, by query id and server.
 */
class Inbound
{
public:
    using Subscription = std::tuple<uint16_t, Ip, Processor *>;

protected:
    std::set<Subscription> _subscriptions;

public:
    Inbound() = default;
    Inbound(const Inbound &) = delete;
    Inbound &operator=(const Inbound &) = delete;
    virtual ~Inbound() = default;

    /** called when the last subscription is gone; may destroy the object */
    virtual void reset() = 0;

    void subscribe(Processor *processor, const Ip &server, uint16_t id)
    {
        _subscriptions.emplace(id, server, processor);
    }

    /** may destroy the object (through reset): the last thing a caller does with it */
    void unsubscribe(Processor *processor, const Ip &server, uint16_t id);

    size_t subscribers() const { return _subscriptions.size(); }

    /** the first lookup waiting for that id from that server, or null */
    Processor *subscriber(uint16_t id, const Ip &server) const;
};

}
