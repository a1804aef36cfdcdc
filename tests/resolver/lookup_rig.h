/*
 * Shared rig for the resolver lookup tests: Lookups gives each test a zone, a DNS server serving
 * it, a loop and a resolver on that loop, and Collector turns each report into one text line. A
 * test adds records to _zone, starts lookups that report to a collector, and calls wait(), which
 * runs the loop until the collector has noted its expected count or a guard timer ends it. asked()
 * lists the questions the server saw, so tests can check what was sent. Names gathers the aliases
 * the tests use, together with rd and sorted().
 */
#pragma once
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "event/loop.h"
#include "resolver/jobs/handler.h"
#include "resolver/jobs/resolver.h"
#include "resolver/names/hostname.h"
#include "resolver/ranges/ip_addresses.h"
#include "resolver/ranges/mx_ip_addresses.h"
#include "resolver/records/record_lists.h"
#include "resolver/records/tlsa_records.h"
#include "support/rigs/resolving.h"
#include "support/services/dns_zone.h"

namespace Testing {

/* Formats any value through its stream operator<<, as used for IP addresses. */
template <typename T> std::string text(const T &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

/**
 *  Writes every report of the typed lookups as one line and stops the loop
 *  once the expected number of reports has come. Errors arrive through the
 *  exception forms, so that the kind of exception shows.
 */
struct Collector : Zorvane::Dns::Handler
{
    /* The loop that note() breaks; while null, reports are only recorded. */
    struct ev_loop *loop = nullptr;
    /* The count of reports after which note() stops the loop; a test raises it to let the loop run
       on. */
    size_t expected = 1;
    std::vector<std::string> events;

    void note(const std::string &event)
    {
        events.push_back(event);
        /* EVBREAK_ONE ends the ev_run in wait(); with size() >= expected, every later report
           breaks the loop again. */
        if (loop && events.size() >= expected) ev_break(loop, EVBREAK_ONE);
    }

    template <typename List> void addresses(const char *kind, const char *name, const List &records)
    {
        std::string line = std::string(kind) + " " + name;
        /* Writes the IP addresses of A or AAAA records, separated by spaces. */
        for (const auto &record : records) line += " " + text(record.ip());
        note(line);
    }
    template <typename List> void names(const char *kind, const char *name, const List &records)
    {
        std::string line = std::string(kind) + " " + name;
        for (const auto &record : records) line += std::string(" ") + record.hostname();
        note(line);
    }

    void onResolved(const char *name, Zorvane::Dns::ARecords &&records) override { addresses("A", name, records); }
    void onResolved(const char *name, Zorvane::Dns::AaaaRecords &&records) override
    {
        addresses("AAAA", name, records);
    }
    void onResolved(const char *name, Zorvane::Dns::CnameRecords &&records) override { names("CNAME", name, records); }
    void onResolved(const char *name, Zorvane::Dns::NsRecords &&records) override { names("NS", name, records); }
    void onResolved(const char *name, Zorvane::Dns::MxRecords &&records) override
    {
        std::string line = std::string("MX ") + name;
        /* Each MX record is written as its preference, then the host name. */
        for (const auto &record : records) line += " " + std::to_string(record.preference()) + " " + record.hostname();
        note(line);
    }
    void onResolved(const char *name, Zorvane::Dns::TxtRecords &&records) override
    {
        std::string line = std::string("TXT ") + name;
        /* TXT text is taken by size(), so strings holding null bytes are kept whole. */
        for (const auto &record : records) line += " [" + std::string(record.text(), record.size()) + "]";
        note(line);
    }

    void onResolved(const char *name, uint16_t port, const char *protocol, Zorvane::Dns::TlsaRecords &&records) override
    {
        std::string line = std::string("TLSA ") + name + " " + std::to_string(port) + " " + protocol;
        for (const auto &record : records)
            line += " " + std::to_string(record.usage()) + std::to_string(record.selector()) +
                    std::to_string(record.matchingtype()) + ":" + std::to_string(record.size());
        /* " AD" is added when the response was authenticated. */
        note(line + (records.authenticated() ? " AD" : ""));
    }
    void onError(const char *name, uint16_t port, const char *protocol,
                 const Zorvane::Dns::Exception &exception) override
    {
        note(std::string("error ") + name + " " + std::to_string(port) + " " + protocol + " " +
             std::to_string(exception.type()) + " " + exception.what());
    }

    void onResolved(const char *name, Zorvane::Dns::IpAddresses &&addresses) override
    {
        std::string line = std::string("IPS ") + name;
        /* Each address carries its own TTL, written as address/ttl. */
        for (size_t index = 0; index < addresses.size(); ++index)
            line += " " + text(addresses[index]) + "/" + std::to_string(addresses.ttl(index));
        note(line);
    }
    void onResolved(const char *name, Zorvane::Dns::MxIpAddresses &&addresses) override
    {
        std::string line = std::string("MXIPS ") + name;
        for (const auto &entry : addresses)
            line += " " + std::to_string(entry.preference()) + ":" + (entry.hostname() ? entry.hostname() : "-") + ":" +
                    text(entry);
        note(line);
    }
    void onResolved(const Zorvane::Dns::IpAddress &address, Zorvane::Dns::Hostname &&hostname) override
    {
        note("PTR " + text(address) + " " + hostname.unicode());
    }

    using Zorvane::Dns::Handler::onError;
    void onError(const Zorvane::Dns::IpAddress &address, const Zorvane::Dns::Exception &exception) override
    {
        note("error " + text(address) + " " + std::to_string(exception.type()) + " " + exception.what());
    }
    void onError(const Zorvane::Dns::IpAddress &address, const Zorvane::Dns::RcodeException &exception) override
    {
        note("rcode " + text(address) + " " + std::to_string(exception.rcode()));
    }
    /* Errors of lookups keyed by one name; the RcodeException and TimeoutException overloads give
       those kinds their own lines. */
    void onError(const char *name, const Zorvane::Dns::Exception &exception) override
    {
        note(std::string("error ") + name + " " + std::to_string(exception.type()) + " " + exception.what());
    }
    void onError(const char *name, const Zorvane::Dns::RcodeException &exception) override
    {
        note(std::string("rcode ") + name + " " + std::to_string(exception.rcode()));
    }
    void onError(const char *name, const Zorvane::Dns::TimeoutException &exception) override
    {
        note(std::string("timeout ") + name + " " + exception.what());
    }
};

/** the resolver on an event loop of its own, against zone data served on 127.0.0.53 in the test's namespace */
class Lookups : public Resolving
{
protected:
    Support::DnsZone _zone;
    std::unique_ptr<Zorvane::Event::ThreadLoop> _events;
    std::unique_ptr<Zorvane::Dns::Resolver> _resolver;

    void SetUp() override
    {
        /* Stops if the base setup failed fatally, so no resolver is built without its server. */
        Resolving::SetUp();
        if (HasFatalFailure()) return;
        /* The zone script is served before the resolver exists, so records the test adds to _zone
           later are served too. */
        serve(_zone.script());
        _events = std::make_unique<Zorvane::Event::ThreadLoop>();
        /* The resolver is given the raw pointer of _events, so it must not outlive that loop. */
        _resolver = std::make_unique<Zorvane::Dns::Resolver>(_events.get(), true);
    }

    void TearDown() override
    {
        /* The resolver goes before the loop it was built on, the reverse of construction. */
        _resolver.reset();
        _events.reset();
        Resolving::TearDown();
    }

    /** a collector on the loop that waits for that many reports */
    Collector collector(size_t expected = 1)
    {
        Collector result;
        result.loop = _events->loop();
        result.expected = expected;
        return result;
    }

    /** runs the loop until a collector stops it, at most the given seconds */
    void wait(double seconds = 20.0)
    {
        /* The guard lives on this stack frame, so it is stopped before returning; otherwise the
           loop would keep a pointer to a dead watcher. */
        ev_timer guard;
        ev_timer_init(
            &guard, [](struct ev_loop *loop, ev_timer *, int) { ev_break(loop, EVBREAK_ALL); }, seconds, 0.0);
        ev_timer_start(_events->loop(), &guard);
        /* Runs until a collector's note() or the guard breaks the loop. */
        ev_run(_events->loop(), 0);
        ev_timer_stop(_events->loop(), &guard);
    }

    /** the queries the server saw, as "name type" */
    std::vector<std::string> asked() const
    {
        std::vector<std::string> result;
        /* The type is numeric, so a TXT question shows as "name 16" and a CAA question as "name
           257". */
        for (const auto &query : _server->queries()) result.push_back(query.name + " " + std::to_string(query.type));
        return result;
    }
};

/** what the lookup tests name most */
namespace Names {
using Server = Support::DnsServer;
using Testing::Collector;
using Testing::Lookups;
namespace Dns = Zorvane::Dns;
/** the header bits of the lookups: recursion desired */
inline const DNS::Bits rd(DNS::BIT_RD);

/** sorted: the order of parallel lookups is not fixed */
inline std::vector<std::string> sorted(std::vector<std::string> list)
{
    /* Takes the list by value, so the caller's vector stays in its order. */
    std::sort(list.begin(), list.end());
    return list;
}
}

}
