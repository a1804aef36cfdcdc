#include "dns/core.h"

#include <algorithm>
#include <stdexcept>

#include "dns/handler.h"
#include "dns/id_generator.h"
#include "dns/now.h"
#include "dns/operation.h"
#include "dns/resolv_conf.h"

namespace DNS {

namespace {
constexpr const char *resolvConfPath = "/etc/resolv.conf";
constexpr const char *hostsPath = "/etc/hosts";
constexpr double leastTime = 0.1;
/** draws of a random id before the free ids are searched in order */
constexpr int randomDraws = 64;
}

Lookup::Lookup(Core *core, Handler *handler, const Query &query) : Operation(handler), _core(core), _query(query)
{
    _core->enroll(this);
}

Lookup::~Lookup()
{
    if (_core) _core->withdraw(this);
}

void Lookup::detach()
{
    _core = nullptr;
    _handler = nullptr;
}

Core::Core(Loop *loop, bool defaults) : _loop(loop), _ipv4(loop, this), _ipv6(loop, this)
{
    if (!defaults) return;
    configure(ResolvConf(resolvConfPath, false));
    if (!_hosts.load(hostsPath)) throw std::runtime_error("failed to load /etc/hosts");
}

Core::Core(Loop *loop, const ResolvConf &config) : _loop(loop), _ipv4(loop, this), _ipv6(loop, this)
{
    configure(config);
}

void Core::configure(const ResolvConf &config)
{
    for (size_t index = 0; index < config.nameservers(); ++index) _nameservers.push_back(config.nameserver(index));
    for (size_t index = 0; index < config.searchpaths(); ++index) _searchpaths.push_back(config.searchpath(index));
    timeout(double(config.timeout()));
    interval(double(config.timeout()));
    // a count below one would send nothing: at least one attempt is made
    _attemptcount = size_t(std::max<int64_t>(1, config.attempts()));
    _rotate = config.rotate();
    _ndots = config.ndots();
}

Core::~Core()
{
    if (_timer) _loop->cancel(_timer, this);
    _timer = nullptr;
    // lookups are dropped while the sockets they subscribed to still exist
    _attempts.clear();
    _waiting.clear();
    _final.clear();
    // lookups still held further up the stack forget the core
    std::vector<Lookup *> alive;
    for (Lookup *lookup = _lookups; lookup; lookup = lookup->_next) alive.push_back(lookup);
    _lookups = nullptr;
    for (Lookup *lookup : alive) {
        lookup->_previous = lookup->_next = nullptr;
        lookup->detach();
    }
    // searches belong to nobody: they go with the core, without a report
    auto orphans = std::move(_orphans);
    _orphans.clear();
    for (Operation *operation : orphans) delete operation;
    // and so do the function objects of lookups that will never report
    auto callbacks = std::move(_callbacks);
    _callbacks.clear();
    for (Callbacks *handler : callbacks) {
        handler->owner(nullptr);
        delete handler;
    }
}

void Core::buffersize(int bytes)
{
    size_t size = bytes > 0 ? size_t(bytes) : 0;
    _ipv4.buffersize(size);
    _ipv6.buffersize(size);
}

void Core::capacity(size_t n) { _capacity = std::clamp<size_t>(n, 1, IdGenerator::capacity()); }

void Core::timeout(double seconds) { _timeout = std::max(seconds, leastTime); }

void Core::interval(double seconds) { _interval = std::max(seconds, leastTime); }

void Core::nameserver(const Ip &ip)
{
    if (ip.version() != 4 && ip.version() != 6) throw std::runtime_error("invalid IP address supplied");
    _nameservers.push_back(ip);
}

void Core::enroll(Lookup *lookup)
{
    lookup->_previous = nullptr;
    lookup->_next = _lookups;
    if (_lookups) _lookups->_previous = lookup;
    _lookups = lookup;
}

void Core::withdraw(Lookup *lookup)
{
    if (lookup->_previous) lookup->_previous->_next = lookup->_next;
    else if (_lookups == lookup) _lookups = lookup->_next;
    if (lookup->_next) lookup->_next->_previous = lookup->_previous;
    lookup->_previous = lookup->_next = nullptr;
}

uint16_t Core::reserve(uint16_t id)
{
    for (int draw = 0; draw < randomDraws && (id == 0 || _ids.test(id)); ++draw) id = randomids.generate();
    // with at most half the ids in use this is never reached in practice
    for (uint32_t next = 1; id == 0 || _ids.test(id); ++next) id = uint16_t(next);
    _ids.set(id);
    return id;
}

void Core::release(uint16_t id) { _ids.reset(id); }

Inbound *Core::datagram(const Ip &server, const Query &query)
{
    if (server.version() == 4) return _ipv4.datagram(server, query);
    if (server.version() == 6) return _ipv6.datagram(server, query);
    return nullptr;
}

Connecting *Core::connect(const Ip &server, Connector *connector)
{
    if (server.version() == 4) return _ipv4.connect(server, connector);
    if (server.version() == 6) return _ipv6.connect(server, connector);
    return nullptr;
}

void Core::count(Lookup *lookup)
{
    lookup->_counted = true;
    ++_inflight;
}

void Core::ended(Lookup *lookup)
{
    if (!lookup->_counted) return;
    lookup->_counted = false;
    --_inflight;
}

Lookup *Core::add(Lookup *lookup) { return add(std::shared_ptr<Lookup>(lookup)); }

Lookup *Core::add(std::shared_ptr<Lookup> lookup)
{
    Lookup *raw = lookup.get();
    if (lookup->exhausted()) {
        // answered locally, or nothing can be sent: reported in the next cycle, never from inside query
        _final.push_front(std::move(lookup));
        count(raw);
        timer(0.0);
    } else if (_inflight >= _capacity) {
        bool empty = _waiting.empty();
        _waiting.push_back(std::move(lookup));
        if (empty) reschedule(Now());
    } else {
        Now now;
        count(raw);
        // sends the first datagram before query returns; it cannot report here, having sent nothing yet
        raw->execute(now);
        bool empty = _attempts.empty();
        _attempts.push_back(std::move(lookup));
        if (empty) reschedule(now);
    }
    return raw;
}

void Core::cancel(const Lookup *lookup)
{
    if (!lookup->_counted) return;
    ended(const_cast<Lookup *>(lookup));
    if (_inflight < _capacity && !_waiting.empty()) timer(0.0);
}

void Core::timer(double seconds)
{
    if (seconds < 0 && !_timer) return;
    if (seconds == 0 && _timer && _immediate == 1.0) return;
    if (_timer) _loop->cancel(_timer, this);
    _timer = nullptr;
    _immediate = 0.0;
    if (seconds < 0) return;
    _timer = _loop->timer(seconds, this);
    _immediate = seconds == 0 ? 1.0 : 0.0;
}

double Core::delay(double now) const
{
    if (_ipv4.active() || _ipv6.active()) return 0.0;
    double result = -1.0;
    for (const Queue *queue : {&_attempts, &_final}) {
        if (queue->empty()) continue;
        double wait = queue->front()->delay(now);
        result = result < 0 ? wait : std::min(result, wait);
    }
    return result;
}

void Core::onActive(Sockets *sockets)
{
    (void)sockets;
    if (_timer && _immediate == 1.0) return;
    timer(0.0);
}

bool Core::process(const Watcher &watcher, const std::shared_ptr<Lookup> &lookup, double now)
{
    if (lookup->finished()) return true;
    if (lookup->delay(now) > 0) {
        // not due: back in line rather than lost
        (lookup->exhausted() ? _final : _attempts).push_back(lookup);
        return false;
    }
    if (lookup->execute(now)) return true;
    if (!watcher.valid()) return true;
    (lookup->exhausted() ? _final : _attempts).push_back(lookup);
    return true;
}

size_t Core::run(const Watcher &watcher, Queue &queue, size_t budget, double now)
{
    while (budget > 0 && watcher.valid() && !queue.empty()) {
        std::shared_ptr<Lookup> head = queue.front();
        if (&queue == &_attempts && !head->finished() && head->exhausted()) {
            // a lookup that went over to TCP waits for its time-out, which may lie
            // far behind the next attempts of the lookups after it: it moves on
            // to the final queue instead of holding them up
            queue.pop_front();
            _final.push_back(head);
            continue;
        }
        if (!head->finished() && head->delay(now) > 0) break;
        // out of the queue before it runs: a handler may add lookups at either end
        queue.pop_front();
        process(watcher, head, now);
        --budget;
    }
    return budget;
}

void Core::proceed(const Watcher &watcher, double now)
{
    while (watcher.valid() && _inflight < _capacity && !_waiting.empty()) {
        std::shared_ptr<Lookup> lookup = _waiting.front();
        _waiting.pop_front();
        if (lookup->finished()) continue;
        count(lookup.get());
        process(watcher, lookup, now);
    }
}

void Core::expire()
{
    if (_timer) _loop->cancel(_timer, this);
    _timer = nullptr;
    _immediate = 0.0;
    Watcher watcher(this);
    Now now;
    size_t budget = _maxcalls;
    budget -= std::min(budget, _ipv4.deliver(budget));
    if (!watcher.valid()) return;
    budget -= std::min(budget, _ipv6.deliver(budget));
    if (!watcher.valid()) return;
    budget = run(watcher, _attempts, budget, now);
    if (!watcher.valid()) return;
    run(watcher, _final, budget, now);
    if (!watcher.valid()) return;
    proceed(watcher, now);
    if (!watcher.valid()) return;
    reschedule(now);
}

}
