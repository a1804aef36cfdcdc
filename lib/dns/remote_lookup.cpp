#include "dns/remote_lookup.h"

#include <algorithm>
#include <cstdlib>

#include "dns/core.h"
#include "dns/fake_response.h"
#include "dns/handler.h"
#include "dns/now.h"
#include "dns/record.h"
#include "dns/types.h"

namespace DNS {

namespace {
constexpr int opcodeQuery = 0;
/** reconnections tried after the first TCP connection */
constexpr size_t reconnections = 10;
}

RemoteLookup::RemoteLookup(Core *core, const char *name, int type, const Bits &bits, Handler *handler)
    : Lookup(core, handler, Query(opcodeQuery, name, type, bits, nullptr)), _offset(unsigned(rand()))
{}

RemoteLookup::~RemoteLookup() { cleanup(); }

void RemoteLookup::detach()
{
    // the sockets are going with the core: nothing to unsubscribe from
    _first.reset();
    _others.clear();
    _connecting = nullptr;
    _reserved = false;
    Lookup::detach();
}

void RemoteLookup::subscribe(Inbound *inbound, const Ip &server)
{
    inbound->subscribe(this, server, _query.id());
    auto same = [&](const auto &subscription) {
        return subscription.first == inbound && subscription.second == server;
    };
    if (!_first) _first.emplace(inbound, server);
    else if (!same(*_first) && std::none_of(_others.begin(), _others.end(), same))
        _others.emplace_back(inbound, server);
}

void RemoteLookup::unsubscribe()
{
    if (!_core) return;
    if (Connecting *connecting = std::exchange(_connecting, nullptr)) connecting->unsubscribe(this);
    // taken out first: a socket left without subscriptions may close, a connection go
    auto first = std::exchange(_first, std::nullopt);
    auto others = std::move(_others);
    _others.clear();
    if (first) first->first->unsubscribe(this, first->second, _query.id());
    for (auto &subscription : others) subscription.first->unsubscribe(this, subscription.second, _query.id());
}

Handler *RemoteLookup::cleanup()
{
    Handler *handler = std::exchange(_handler, nullptr);
    unsubscribe();
    if (_core && _reserved) _core->release(_query.id());
    _reserved = false;
    if (_core && handler) _core->ended(this);
    return handler;
}

bool RemoteLookup::exhausted() const
{
    if (finished()) return false;
    if (_tcp > 0) return true;
    return _sent >= _core->attempts() || _core->nameservers().empty();
}

double RemoteLookup::delay(double now) const
{
    if (finished() || _sent == 0) return 0.0;
    double wait = _tcp > 0 || _sent >= _core->attempts() ? _core->timeout() : _core->interval();
    return std::max(0.0, _last + wait - now);
}

bool RemoteLookup::timeout()
{
    Handler *handler = cleanup();
    if (handler) handler->onTimeout(this);
    return true;
}

bool RemoteLookup::execute(double now)
{
    if (finished()) return true;
    const auto &nameservers = _core->nameservers();
    // nothing can be sent at all: no server, or no attempt allowed
    if (_sent == 0 && (nameservers.empty() || _core->attempts() == 0)) return timeout();
    bool done = _tcp > 0 || _sent >= _core->attempts();
    if (done && now >= _last + _core->timeout()) return timeout();
    if (done) return false;
    if (nameservers.empty()) return timeout();

    size_t index = (_core->rotate() ? _sent + _offset : _sent) % nameservers.size();
    const Ip &server = nameservers[index];
    if (!_reserved) {
        // the id of a query in flight is unique among this core's lookups, so per server too
        _query.id(_core->reserve(_query.id()));
        _reserved = true;
    }
    Inbound *socket = _core->datagram(server, _query);
    ++_sent;
    _last = now;
    if (socket) subscribe(socket, server);
    return false;
}

void RemoteLookup::cancel()
{
    if (finished()) return;
    _core->cancel(this);
    Handler *handler = cleanup();
    handler->onCancelled(this);
}

bool RemoteLookup::reconnect(const Ip &server)
{
    _connecting = _core->connect(server, this);
    return _connecting != nullptr;
}

bool RemoteLookup::onReceived(const Ip &server, const Response &response)
{
    if (finished() || !_query.matches(response)) return false;
    if (response.truncated() && _tcp == 0) {
        unsubscribe();
        if (reconnect(server)) {
            try {
                _truncated = std::make_unique<Response>(response);
            } catch (const std::runtime_error &) {
                return report(response);
            }
            _tcp = 1;
            _last = Now();
            return false;
        }
    }
    return report(response);
}

bool RemoteLookup::report(const Response &response)
{
    if (finished()) return false;
    Handler *handler = cleanup();
    // the extended code keeps the header's four bits as its low ones: only a
    // header saying NXDOMAIN can mean it, and the OPT record is looked up then
    bool nxdomain = response.flag(ns_f_rcode) == RCODE_NXDOMAIN && response.rcode() == RCODE_NXDOMAIN;
    if (nxdomain && response.questions() > 0) {
        // a name the hosts table knows exists, even without records of this type
        try {
            Request request(_query);
            Question question(response, 0);
            if (_core && _core->exists(question.name())) {
                FakeResponse fake(request, question);
                handler->onReceived(this, Response(fake.data(), fake.size()));
                return true;
            }
        } catch (const std::runtime_error &) {
            // the answer itself is reported
        }
    }
    handler->onReceived(this, response);
    return true;
}

bool RemoteLookup::onConnected(const Ip &server, Tcp *connection)
{
    _connecting = nullptr;
    if (finished()) return false;
    if (Inbound *inbound = connection->send(_query)) {
        subscribe(inbound, server);
        return false;
    }
    return onLost(server);
}

bool RemoteLookup::onLost(const Ip &server)
{
    if (finished()) return false;
    // what is recorded is the connection that went: forget it
    unsubscribe();
    if (_tcp <= reconnections && reconnect(server)) {
        ++_tcp;
        return false;
    }
    // kept on the stack: the handler may destroy this lookup while it reads the answer
    auto kept = std::move(_truncated);
    return report(*kept);
}

bool RemoteLookup::onFailure(const Ip &server)
{
    (void)server;
    _connecting = nullptr;
    if (finished()) return false;
    auto kept = std::move(_truncated);
    return report(*kept);
}

}
