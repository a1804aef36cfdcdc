#pragma once
#include "dns/ip.h"
#include <cstdint>
#include <memory_resource>
#include <tuple>
#include <unordered_map>
#include <utility>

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
 *  Hashed by id: an answer finds its lookup without comparing addresses
 *  along a tree, and a subscription costs no ordering work. The entries
 *  come from a pool of their own, which keeps the memory of those removed
 *  for the next: no allocation per subscription once a burst has begun.
 */
class Inbound
{
public:
    using Subscription = std::tuple<uint16_t, Ip, Processor *>;

private:
    /** declared before the table, which gives its memory back to it */
    std::pmr::unsynchronized_pool_resource _pool;

protected:
    std::pmr::unordered_multimap<uint16_t, std::pair<Ip, Processor *>> _subscriptions{&_pool};

    /** takes out the first subscription in the order of id, server and lookup; there must be one */
    Subscription take();

public:
    Inbound() = default;
    Inbound(const Inbound &) = delete;
    Inbound &operator=(const Inbound &) = delete;
    virtual ~Inbound() = default;

    /** called when the last subscription is gone; may destroy the object */
    virtual void reset() = 0;

    /** a lookup is subscribed once per id and server */
    void subscribe(Processor *processor, const Ip &server, uint16_t id);

    /** may destroy the object (through reset): the last thing a caller does with it */
    void unsubscribe(Processor *processor, const Ip &server, uint16_t id);

    size_t subscribers() const { return _subscriptions.size(); }

    /** the first lookup waiting for that id from that server, or null */
    Processor *subscriber(uint16_t id, const Ip &server) const;
};

}
