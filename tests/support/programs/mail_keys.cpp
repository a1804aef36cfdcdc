/*
 * Looks up the DKIM key records of signatures, one blocking lookup per key name, each on a loop
 * made for that call, and caches each name's outcome. fetch runs a resolver and a timer on its
 * private loop until KeyFetch reports records, an error or the expiry. verify then turns the
 * cached outcome into permerror, into temperror, or into the status's own initialization with the
 * records.
 */
#include "support/programs/mail_keys.h"

#include <ev.h>

#include "event/loop.h"
#include "event/timer_watcher.h"
#include "resolver/jobs/exception.h"
#include "resolver/jobs/handler.h"
#include "resolver/jobs/resolver.h"

namespace Support {

namespace {

using namespace Zorvane;

/** the one report of a key lookup, or the end of its time; stops the loop */
struct KeyFetch : Dns::Handler, Event::TimerHandler
{
    struct ev_loop *loop;
    std::optional<Dns::DkimRecords> records;
    // This is set by an error the resolver marks as temporary and by the expiry of the deadline; a
    // permanent error leaves it false.
    bool temporary = false;
    bool done = false;

    explicit KeyFetch(struct ev_loop *loop) : loop(loop) {}

    void finish()
    {
        done = true;
        // This ends the current ev_run call of fetch's loop, so that fetch checks done again.
        ev_break(loop, EVBREAK_ONE);
    }
    void onResolved(const char *, const char *, Dns::DkimRecords &&found) override
    {
        records.emplace(std::move(found));
        finish();
    }
    using Dns::Handler::onError;
    void onError(const char *, const char *, const Dns::Exception &exception) override
    {
        temporary = exception.temporary();
        finish();
    }
    void onExpired() override
    {
        temporary = true;
        finish();
    }
};

}

KeyLookups::KeyLookups(std::string nameserver, double seconds)
    : _nameserver(std::move(nameserver)),
      _deadline(std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)))
{}

const KeyLookups::Fetched &KeyLookups::fetch(const std::string &domain, const std::string &selector)
{
    const std::string name = selector + "._domainkey." + domain;
    auto known = _fetched.find(name);
    if (known != _fetched.end()) return known->second;
    Fetched fetched;
    // A name first asked after the shared deadline has passed gets no lookup and is cached as
    // temporary, so every later signature with that name also gets temperror.
    fetched.temporary = true;
    // Each lookup gets only what remains of the one deadline: with 5 seconds given and 3 already
    // spent, the timer gets 2.
    const double left = std::chrono::duration<double>(_deadline - std::chrono::steady_clock::now()).count();
    if (left > 0) {
        Event::ThreadLoop events;
        KeyFetch fetch(events.loop());
        Event::TimerWatcher deadline(&events, &fetch, left);
        {
            // the resolver goes before the loop: a lookup still in flight is dropped unreported
            Dns::Resolver resolver(&events, false);
            resolver.nameserver(DNS::Ip(_nameserver.c_str()));
            resolver.dkimrecords(domain.c_str(), selector.c_str(), DNS::Bits(), &fetch);
            while (!fetch.done) ev_run(events.loop(), EVRUN_ONCE);
        }
        fetched.records = std::move(fetch.records);
        fetched.temporary = fetch.temporary;
    }
    return _fetched.emplace(name, std::move(fetched)).first->second;
}

MailOutcome KeyLookups::verify(Mime::SignatureStatus &status, const Mime::Object &object,
                               const Mime::DkimSignature &signature)
{
    // This is checked before any lookup, so no query is sent for a key name that lacks a part.
    if (signature.domain().empty() || signature.selector().empty())
        return {Mime::Status::permerror, "Domain or selector not set in signature"};
    const Fetched &fetched = fetch(signature.domain(), signature.selector());
    if (!fetched.records) {
        if (fetched.temporary) return {Mime::Status::temperror, "Temporary exception fetching DNS"};
        return {Mime::Status::permerror, "Permanent error fetching DNS"};
    }
    const char *result = status.initialize(object, signature, *fetched.records);
    return {result, status.reason()};
}

}
