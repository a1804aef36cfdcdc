#pragma once
#include <bitset>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "dns/bits.h"
#include "dns/hosts.h"
#include "dns/ip.h"
#include "dns/loop.h"
#include "dns/sockets.h"
#include "dns/watcher.h"

namespace DNS {

class Callbacks;
class Lookup;
class Operation;
class ResolvConf;

/**
 *  The work of the asynchronous resolver: configuration, the two socket
 *  sets, the lookups in three queues (attempt, waiting, final), the limit on
 *  lookups in flight and the one timer that drives everything. Used on the
 *  thread of its loop only. A handler may destroy the core from any callback.
 */
class Core : private Timer, private Watchable, private Sockets::Handler
{
private:
    using Queue = std::deque<std::shared_ptr<Lookup>>;

    Loop *_loop;
    Sockets _ipv4;
    Sockets _ipv6;

protected:
    std::vector<Ip> _nameservers;
    std::vector<std::string> _searchpaths;
    Hosts _hosts;

private:
    Queue _attempts;
    Queue _waiting;
    Queue _final;

    void *_timer = nullptr;
    /** 1.0 while the current timer is an immediate one */
    double _immediate = 0.0;

protected:
    double _timeout = 60.0;
    size_t _attemptcount = 5;
    double _interval = 2.0;
    Bits _bits{BIT_RD};
    bool _rotate = false;
    uint8_t _ndots = 1;

private:
    size_t _capacity = 1024;
    /** responses and due lookups one cycle handles */
    size_t _maxcalls = 64;
    size_t _inflight = 0;

    /** ids of the remote lookups in flight, one bit per id: no allocation per lookup */
    std::bitset<65536> _ids;
    /** the first of every lookup alive, and the operations (searches) that belong to nobody */
    Lookup *_lookups = nullptr;
    std::unordered_set<Operation *> _orphans;
    std::unordered_set<Callbacks *> _callbacks;

    void expire() override;
    void onActive(Sockets *sockets) override;

    void timer(double seconds);
    double delay(double now) const;
    void reschedule(double now) { timer(delay(now)); }
    /** true when the lookup leaves its queue */
    bool process(const Watcher &watcher, const std::shared_ptr<Lookup> &lookup, double now);
    /** handles the due heads of a queue; the budget left */
    size_t run(const Watcher &watcher, Queue &queue, size_t budget, double now);
    void proceed(const Watcher &watcher, double now);
    void count(Lookup *lookup);

    void configure(const ResolvConf &config);

public:
    /** with defaults, reads "/etc/resolv.conf" and "/etc/hosts" (which may throw) */
    Core(Loop *loop, bool defaults);
    Core(Loop *loop, const ResolvConf &config);
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;
    /** drops every lookup without calling a handler */
    virtual ~Core();

    /** takes ownership and schedules the lookup */
    Lookup *add(Lookup *lookup);
    /** the same for a lookup made with make_shared: one allocation for it and its count */
    Lookup *add(std::shared_ptr<Lookup> lookup);
    /** the lookup is cancelling itself */
    void cancel(const Lookup *lookup);
    /** the lookup has reported: it leaves the count of lookups in flight */
    void ended(Lookup *lookup);

    Inbound *datagram(const Ip &server, const Query &query);
    Connecting *connect(const Ip &server, Connector *connector);

    /** an id not used by another remote lookup in flight, the given one when it is free */
    uint16_t reserve(uint16_t id);
    void release(uint16_t id);

    /** lookups and searches register for the core's destruction */
    void enroll(Lookup *lookup);
    void withdraw(Lookup *lookup);
    void adopt(Operation *operation) { _orphans.insert(operation); }
    void disown(Operation *operation) { _orphans.erase(operation); }
    void adopt(Callbacks *callbacks) { _callbacks.insert(callbacks); }
    void disown(Callbacks *callbacks) { _callbacks.erase(callbacks); }

    /** settings; each applies to every later decision of every lookup */
    void buffersize(int bytes);
    void capacity(size_t n);
    void timeout(double seconds);
    void interval(double seconds);
    void attempts(size_t n) { _attemptcount = n; }
    void rotate(bool rotate) { _rotate = rotate; }
    /** adds a nameserver after those configured, also to a core built without system defaults */
    void nameserver(const Ip &ip);

    size_t capacity() const { return _capacity; }
    double timeout() const { return _timeout; }
    double interval() const { return _interval; }
    size_t attempts() const { return _attemptcount; }
    bool rotate() const { return _rotate; }
    uint8_t ndots() const { return _ndots; }
    const Bits &bits() const { return _bits; }
    size_t inflight() const { return _inflight; }
    const std::vector<Ip> &nameservers() const { return _nameservers; }
    const std::vector<std::string> &searchpaths() const { return _searchpaths; }
    const Hosts &hosts() const { return _hosts; }
    /** whether the hosts table has an address for the name */
    bool exists(const char *name) const { return _hosts.lookup(name, 0) != nullptr; }
};

}
