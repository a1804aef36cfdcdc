// CPU time per lookup of the resolver's typed lookups (A, TXT and MX records
// delivered as typed lists to a Zorvane::Dns::Handler) beside the raw engine
// lookups of the same names in the same run (DNS::Context::query with a plain
// handler, as dns_lookups measures them). Both run on one resolver against
// the scripted DNS server of tests/support on 127.0.0.53, in a network
// namespace of this program's own (needs root). Needs no peer library.
//
//   typed_lookups [names] [pairs] [window] [only]   (defaults 10000, 5, 256, both)
//
// With "raw" or "typed" as the fourth argument only that side runs (no
// ratios), to be counted on its own:
//
//   valgrind --tool=callgrind --toggle-collect='*round*' typed_lookups 2000 3 256 typed
//
// Each pair runs the raw and the typed round of a kind back to back, taking
// turns at going first. The figure is the client thread's CPU time (user
// plus system) per lookup; the server runs on a thread of its own and is
// not counted. Prints each round, then per kind the median over the pairs of
// the typed/raw ratio.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "dns/message.h"
#include "event/loop.h"
#include "resolver/jobs/handler.h"
#include "resolver/jobs/resolver.h"
#include "resolver/records/record_lists.h"
#include "support/fixtures/net_namespace.h"
#include "support/services/dns_server.h"

namespace {

using Server = Support::DnsServer;
namespace Dns = Zorvane::Dns;

constexpr const char *serverAddress = "127.0.0.53";

/** CPU seconds (user and system) of the calling thread */
double threadSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/** every name has two A, two TXT (of two strings) and two MX records */
std::vector<Server::Reply> zone(const Server::Query &query)
{
    std::vector<std::string> records;
    switch (query.type) {
    case ns_t_a: records = {Server::a(query.name, "192.0.2.1"), Server::a(query.name, "192.0.2.2")}; break;
    case ns_t_txt:
        records = {Server::txt(query.name, {"v=spf1 ip4:192.0.2.0/24", " -all"}),
                   Server::txt(query.name, {"google-site-verification=", "0123456789abcdef"})};
        break;
    case ns_t_mx:
        records = {Server::mx(query.name, 20, "mx2.bench.test"), Server::mx(query.name, 10, "mx1.bench.test")};
        break;
    default: break;
    }
    return {{Server::answer(query, 0, records)}};
}

/** keeps a window of lookups in flight, each report starting the next, until every name has reported */
struct Feeder : DNS::Handler, Dns::Handler
{
    Dns::Resolver *resolver;
    const std::vector<std::string> *names;
    ns_type type;
    bool typed;
    size_t started = 0, reported = 0, answered = 0;

    void next()
    {
        if (started >= names->size()) return;
        const char *name = (*names)[started++].c_str();
        if (!typed) resolver->query(name, type, resolver->bits(), static_cast<DNS::Handler *>(this));
        else if (type == ns_t_a) resolver->arecords(name, resolver->bits(), this);
        else if (type == ns_t_txt) resolver->txtrecords(name, resolver->bits(), this);
        else resolver->mxrecords(name, resolver->bits(), this);
    }
    void done(bool ok)
    {
        answered += ok;
        if (++reported == names->size()) ev_break(resolver->loop()->loop(), EVBREAK_ONE);
        else next();
    }

    // raw: the answer as the engine hands it over
    void onResolved(const DNS::Operation *, const DNS::Response &response) override
    {
        done(response.records(ns_s_an) > 0);
    }
    void onFailure(const DNS::Operation *, int) override { done(false); }

    // typed: the lists
    void onResolved(const char *, Dns::ARecords &&records) override { done(!records.empty()); }
    void onResolved(const char *, Dns::TxtRecords &&records) override { done(!records.empty()); }
    void onResolved(const char *, Dns::MxRecords &&records) override { done(!records.empty()); }
    void onError(const char *, Dns::Error, const char *) override { done(false); }
};

struct Round
{
    size_t answered;
    double cpu;
};

// kept out of line, so that a profiler can count it on its own
[[gnu::noinline]] Round round(Dns::Resolver &resolver, const std::vector<std::string> &names, size_t window,
                              ns_type type, bool typed)
{
    Feeder feeder;
    feeder.resolver = &resolver;
    feeder.names = &names;
    feeder.type = type;
    feeder.typed = typed;
    double before = threadSeconds();
    for (size_t index = 0; index < window; ++index) feeder.next();
    ev_run(resolver.loop()->loop(), 0);
    return {feeder.answered, threadSeconds() - before};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}

int main(int argc, char *argv[])
{
    size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    int pairs = argc > 2 ? std::atoi(argv[2]) : 5;
    size_t window = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 256;
    std::string only = argc > 4 ? argv[4] : "both";
    if (count == 0 || pairs < 3 || window == 0 || (only != "both" && only != "raw" && only != "typed")) {
        fprintf(stderr, "usage: typed_lookups [names] [pairs, at least 3] [window] [raw|typed|both]\n");
        return 1;
    }
    std::string error = Support::isolate();
    if (!error.empty()) {
        fprintf(stderr, "typed_lookups needs root for its network namespace: %s\n", error.c_str());
        return 1;
    }
    // the resolver reads resolv.conf: one of this program's own over the system's
    char pattern[] = "/tmp/zorvane-typed-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string directory = pattern;
    std::ofstream(directory + "/resolv.conf") << "nameserver " << serverAddress << "\noptions timeout:2 attempts:2\n";
    std::ofstream(directory + "/hosts") << "127.0.0.1 localhost\n";
    if (!Support::bindMount(directory + "/resolv.conf", "/etc/resolv.conf").empty() ||
        !Support::bindMount(directory + "/hosts", "/etc/hosts").empty()) {
        fprintf(stderr, "cannot put the configuration over /etc\n");
        return 1;
    }
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        // appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on the chained form
        std::string name = "n";
        name += std::to_string(index);
        name += ".bench.test.";
        names.push_back(std::move(name));
    }
    int status = 0;
    {
        Server server(serverAddress, zone);
        Zorvane::Event::ThreadLoop loop;
        Dns::Resolver resolver(&loop, true);
        resolver.capacity(window);
        struct Kind
        {
            const char *name;
            ns_type type;
        };
        const Kind kinds[] = {{"A", ns_t_a}, {"TXT", ns_t_txt}, {"MX", ns_t_mx}};
        for (const Kind &kind : kinds) {
            std::vector<double> ratios;
            for (int pair = 0; pair < pairs; ++pair) {
                double cpu[2] = {};
                // taking turns at going first
                for (int turn = 0; turn < 2; ++turn) {
                    bool typed = (turn == 0) == (pair % 2 == 1);
                    if (only != "both" && typed != (only == "typed")) continue;
                    Round result = round(resolver, names, window, kind.type, typed);
                    cpu[typed] = result.cpu;
                    printf("%-3s pair %d %-5s: %zu of %zu answered, %5.2f us/lookup\n", kind.name, pair + 1,
                           typed ? "typed" : "raw", result.answered, count, result.cpu / double(count) * 1e6);
                    if (result.answered != count) status = 1;
                }
                ratios.push_back(cpu[1] / cpu[0]);
            }
            if (only != "both") continue;
            printf("%-3s median CPU ratio typed/raw over %d pairs: %.3f (%+.1f%%)\n", kind.name, pairs, median(ratios),
                   (median(ratios) - 1) * 100);
            fflush(stdout);
        }
    }
    Support::unmount("/etc/resolv.conf");
    Support::unmount("/etc/hosts");
    std::system(("rm -rf " + directory).c_str());
    return status;
}
