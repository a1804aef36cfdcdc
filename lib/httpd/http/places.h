#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

#include "dns/ip.h"
#include "httpd/http/reclaimable.h"
#include "httpd/http/standing.h"

namespace Zorvane::Httpd {

/**
 *  The places of a server's connections, ranked as they change so that a
 *  full server finds the one to give a new client without looking at the
 *  others: by usefulness (the longest waiting for nothing, else the
 *  slowest), and within each client address (an IPv4 address, or the /64
 *  of an IPv6 one) by what it gives its client (Standing). A place moves
 *  between addresses only to even out a real excess: a newcomer whose
 *  address holds at least two places fewer than the address that holds
 *  the most takes that one's least useful place (of addresses that hold
 *  as many, the one whose least useful place is least useful, then the
 *  oldest); any other newcomer is judged by usefulness, among the places
 *  of its own address and of addresses that hold more than its own, so
 *  that no move makes an excess that another takes back; when none of
 *  those gives way, the idle kept-alive connection that waited longest,
 *  whatever its address holds, before any slow one and before the
 *  newcomer is refused (a silent client's place stays within the shares,
 *  so that one that reopens at once does not bounce places). Each connection
 *  holds a Seat and reports its standing when it changes; the one chosen
 *  is asked afresh before it is taken, a few times at most, and a few
 *  places of addresses it may not take are passed over at most. The
 *  address table is keyed by a per-process secret
 *  (the addresses are the clients' choice), and holds an entry only for an
 *  address with a seat: its size follows the connections, not the
 *  strangers. Loop thread only; neither owns the other, and a Seat leaves
 *  when it is destroyed.
 */
class Places
{
public:
    class Seat;

private:
    struct Address;

    /** one seat in one order: by the first key, then the second, then the seat's age */
    struct Entry
    {
        double first;
        double second;
        uint64_t number;
        Seat *seat;
        bool operator<(const Entry &other) const
        {
            if (first != other.first) return first < other.first;
            if (second != other.second) return second < other.second;
            return number < other.number;
        }
    };
    using Order = std::set<Entry>;

    /** the address bytes that share places: 4 of IPv4, 8 of IPv6, after the version */
    struct Key
    {
        uint8_t bytes[9] = {};
        uint8_t size = 0;
        bool operator==(const Key &other) const;
    };
    struct KeyHash
    {
        size_t operator()(const Key &key) const noexcept;
    };

    /** an address among the others: by its count, then the least useful last by its first seat, then the oldest */
    struct Rank
    {
        size_t count;
        double share;
        double order;
        uint64_t number;
        const Address *address;
        bool operator<(const Rank &other) const
        {
            if (count != other.count) return count < other.count;
            if (share != other.share) return share > other.share;
            if (order != other.order) return order > other.order;
            return number > other.number;
        }
    };
    using Ranks = std::set<Rank>;

    struct Address
    {
        Key key;
        size_t count = 0;
        Order seats;
        /** its place in the ranks while it holds a seat */
        Ranks::iterator rank;
        bool ranked = false;
    };

public:
    class Seat
    {
    private:
        friend class Places;
        Reclaimable *_owner;
        Places *_places = nullptr;
        Address *_address = nullptr;
        Standing _standing;
        uint64_t _number = 0;

        /** in the waiting or slow order (by its rule), or kept aside with its node */
        Order *_ruleOrder = nullptr;
        Order::iterator _rulePosition;
        Order::node_type _spare;
        Order::iterator _sharePosition;

        /** among the idle kept-alive seats, or its node kept aside */
        bool _kept = false;
        Order::iterator _keptPosition;
        Order::node_type _keptSpare;

    public:
        explicit Seat(Reclaimable *owner) : _owner(owner) {}
        Seat(const Seat &) = delete;
        Seat &operator=(const Seat &) = delete;
        ~Seat() { leave(); }

        bool seated() const { return _places != nullptr; }

        /** the standing changed: ranked again (kept for the seat when it is not seated) */
        void update(const Standing &standing);

        /** out of the places (nothing when not seated) */
        void leave();
    };

    /** what a newcomer takes: the connection, and whether by address */
    struct Choice
    {
        Reclaimable *victim = nullptr;
        bool byAddress = false;
    };

    /** the chosen ones asked afresh for one newcomer at most */
    static constexpr int attempts = 8;

private:
    std::unordered_map<Key, Address, KeyHash> _addresses;

    /** the addresses by the places they hold, then by their least useful place */
    Ranks _ranks;

    Order _waiting;
    Order _slow;

    /** the idle kept-alive connections, the longest idle first: they give way before anyone is refused */
    Order _kept;
    uint64_t _numbers = 0;

    static Key keyOf(const DNS::Ip &address);

    /** the address is ranked again after its count or its least useful place changed; no allocation once ranked */
    void rerank(Address &address);

    /** the seat's place in the rule's order for its standing, and among the idle kept-alive ones */
    void rank(Seat &seat);
    void keep(Seat &seat);

    /** the candidate for a newcomer: by address when its address holds two fewer, else by usefulness */
    Seat *candidate(const Seat *newcomer, double now, bool &byAddress) const;

    /** the address other than `own` that holds the most places, the one with the least useful place of those */
    const Address *top(const Address *own) const;

    /** the first seat of the order that is not `skip` */
    static Seat *first(const Order &order, const Seat *skip);

    /**
     *  The first seat of the rule's order, up to `until` (the key), that is
     *  not `skip` and whose address is `own` or holds more than `held`;
     *  a few seats are passed over at most.
     */
    static Seat *first(const Order &order, const Seat *skip, const Address *own, size_t held, double until);

public:
    Places() = default;
    Places(const Places &) = delete;
    Places &operator=(const Places &) = delete;
    ~Places();

    /** the seat takes a place for its client's address, with its standing; a seated one is ranked again */
    void seat(Seat &seat, const DNS::Ip &address, const Standing &standing);

    /**
     *  The connection a newcomer (seated already, or null) takes the place
     *  of at loop time `now`; none when no connection can give one.
     */
    Choice choose(const Seat *newcomer, double now);

    /** places the seat's address holds, the seat's own included; 0 when not seated */
    size_t held(const Seat &seat) const { return seat._address ? seat._address->count : 0; }

    /** addresses that hold places */
    size_t addresses() const { return _addresses.size(); }
};

}
