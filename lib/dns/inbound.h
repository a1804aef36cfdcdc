#pragma once
#include <cstdint>
#include <tuple>
#include <vector>

#include "dns/ip.h"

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
 *  The lookups waiting for answers on one socket, by query id and server:
 *  an open table probed from the slot of the id, whose entries are moved
 *  back when one before them goes. An answer finds its lookup in a slot or
 *  two, and a subscription costs no allocation once the table has grown to
 *  the lookups in flight.
 */
class Inbound
{
public:
    using Subscription = std::tuple<uint16_t, Ip, Processor *>;

private:
    struct Entry
    {
        /** null for a free slot */
        Processor *processor = nullptr;
        Ip server;
        uint16_t id = 0;
    };
    /** a power of two in size, at most a quarter full, so probes are short; empty before the first subscription */
    std::vector<Entry> _table;
    size_t _count = 0;

    size_t home(uint16_t id) const { return id & (_table.size() - 1); }
    size_t next(size_t index) const { return (index + 1) & (_table.size() - 1); }
    void place(const Entry &entry);
    void grow();
    void erase(size_t index);

protected:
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

    size_t subscribers() const { return _count; }

    /** the first lookup waiting for that id from that server, or null */
    Processor *subscriber(uint16_t id, const Ip &server) const;
};

}
