/*
 * Runs a search over candidate names one lookup at a time through the context, acting as the
 * handler of each lookup it starts. Each answer either moves it to the next candidate or ends it,
 * once one has the wanted records or the bare name has been asked. finish then detaches it from
 * the core, and the handler callback deletes it after the user's handler has been told.
 */
#include "dns/search_lookup.h"

#include <stdexcept>
#include <utility>

#include "dns/context.h"
#include "dns/record.h"
#include "dns/types.h"

namespace DNS {

SearchLookup::SearchLookup(Context *context, ns_type type, Bits bits, const char *name, Handler *handler)
    : Operation(handler), _context(context), _core(context->core()), _name(name), _type(type), _bits(bits)
{
    proceed();
    _core->adopt(this);
}

SearchLookup::~SearchLookup()
{
    // finish sets _core to null, so a search deleted after its report does not leave the core's
    // list a second time.
    if (_core) _core->disown(this);
}

const Query &SearchLookup::query() const { return _running->query(); }

bool SearchLookup::proceed()
{
    while (_index >= 0 && size_t(_index) < _context->searchpaths().size()) {
        const std::string &path = _context->searchpaths()[size_t(_index++)];
        // An empty search path ends the list: the remaining paths are skipped and the bare name is
        // asked next.
        if (path.empty()) break;
        std::string candidate = _name + "." + path;
        // a candidate that cannot be encoded is passed over
        if ((_running = _context->query(candidate.c_str(), _type, _bits, this))) return true;
    }
    return finalize();
}

bool SearchLookup::finalize()
{
    // Once the bare name has been asked nothing is left, so a second call returns false and the
    // answer at hand is reported.
    if (_index < 0) return false;
    _index = -1;
    _running = _context->query(_name.c_str(), _type, _bits, this);
    return _running != nullptr;
}

void SearchLookup::cache(const Response &response)
{
    if (_cached || response.rcode() != 0) return;
    try {
        _cached = std::make_unique<Response>(response);
    } catch (const std::runtime_error &) {}
}

void SearchLookup::onReceived(const Operation *operation, const Response &response)
{
    (void)operation;
    int rcode = response.rcode();
    if (rcode == RCODE_NXDOMAIN && proceed()) return;
    // Any code other than NXDOMAIN, errors included, moves on when the answer section lacks
    // records of the type; only a code-0 answer is cached.
    if (rcode != RCODE_NXDOMAIN && response.records(ns_s_an, uint16_t(_type), ns_c_in) == 0) {
        cache(response);
        if (proceed()) return;
    }
    // Owning itself here deletes the search once the handler returns, even if the handler throws.
    std::unique_ptr<SearchLookup> self(this);
    Handler *handler = finish();
    std::unique_ptr<Response> cached = std::move(_cached);
    if (rcode == RCODE_NXDOMAIN && cached) handler->onReceived(this, *cached);
    else handler->onReceived(this, response);
}

Handler *SearchLookup::finish()
{
    // the user's handler may destroy the context, and with it the core's list
    // of searches: this search leaves it before the report and is deleted
    // by its caller right after
    Handler *handler = std::exchange(_handler, nullptr);
    _core->disown(this);
    _core = nullptr;
    _context = nullptr;
    return handler;
}

void SearchLookup::onTimeout(const Operation *operation)
{
    (void)operation;
    std::unique_ptr<SearchLookup> self(this);
    finish()->onTimeout(this);
}

void SearchLookup::onCancelled(const Operation *operation)
{
    (void)operation;
    std::unique_ptr<SearchLookup> self(this);
    finish()->onCancelled(this);
}

void SearchLookup::cancel()
{
    if (_running) _running->cancel();
}

}
