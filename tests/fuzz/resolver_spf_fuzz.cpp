// Feeds arbitrary bytes to the SPF record reader, the macro language and the
// evaluation: the bytes are read as the terms of a record, and every target
// domain of a record that reads is expanded for an IPv4 and an IPv6 client
// with the bytes as sender and HELO name too; an expansion never exceeds 253
// characters. The bytes also go to one macro read at their start, whose
// transformation of the bytes themselves must not fail. A bad record may
// only throw the standard runtime error. Then the bytes are published as
// the SPF record of a domain and of names it may include or redirect to, on
// a scripted nameserver that answers on the evaluation's own loop in a
// network namespace of the process, and the evaluation must end with one
// of the seven results, whatever the record asks (an answer too long for
// UDP ends it in temperror).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ev.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dns/context.h"
#include "dns/lib_ev.h"
#include "event/loop.h"
#include "resolver/spf/evaluation.h"
#include "resolver/spf/inputs.h"
#include "resolver/spf/macro_expand.h"
#include "resolver/spf/result.h"
#include "resolver/spf/target_domain.h"
#include "resolver/spf/terms.h"
#include "support/fixtures/net_namespace.h"
#include "support/services/dns_server.h"

using namespace Zorvane::Dns::Spf2;
using Support::DnsServer;

namespace {

constexpr const char *nameserver = "127.0.0.53";
constexpr const char *client = "192.0.2.3";
// what a plain UDP answer carries beside a long name: a longer answer would
// need TCP, which the scripted nameserver does not serve (the reader has the
// whole record in its own part above)
constexpr size_t publishedBytes = 400;
// far more than the few lookups on loopback take; an input that reaches it
// shows as a slow unit
constexpr double boundSeconds = 2.0;

void expandAll(const Record::Terms &terms, const Inputs &inputs)
{
    auto expand = [&inputs](const Record::Term &term) {
        if (!term.domain()) return;
        std::string name = term.domain()->expand([&inputs](char letter) { return inputs.value(letter, "d.example"); });
        if (name.size() > Domain::Spec::longest) std::abort();
    };
    for (const Record::Term &term : terms.mechanisms()) expand(term);
    if (terms.redirect()) expand(*terms.redirect());
    if (terms.exp()) expand(*terms.exp());
}

std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

bool below(const std::string &name, const std::string &domain)
{
    return name == domain || (name.size() > domain.size() &&
                              name.compare(name.size() - domain.size() - 1, std::string::npos, "." + domain) == 0);
}

/**
 *  The scripted nameserver: a UDP socket on port 53 of a loopback address
 *  of the process's own network namespace, answered from the loop that
 *  runs the evaluation. The record is that of fuzz.test and of every name
 *  below it; those names also have the client's address and an exchange,
 *  the client's address has a name below fuzz.test, and all else is
 *  NXDOMAIN.
 */
class Zone
{
private:
    int _socket = -1;
    std::vector<std::string> _record;
    ev_io _watcher{};

    std::vector<std::string> records(const std::string &name, uint16_t type) const
    {
        const std::string owner = lower(name);
        if (type == ns_t_ptr && owner == "3.2.0.192.in-addr.arpa") return {DnsServer::ptr(name, "mx.fuzz.test")};
        if (!below(owner, "fuzz.test")) return {};
        switch (type) {
        case ns_t_txt: return {DnsServer::txt(name, _record)};
        case ns_t_a: return {DnsServer::a(name, client)};
        case ns_t_aaaa: return {DnsServer::aaaa(name, "2001:db8::3")};
        case ns_t_mx: return {DnsServer::mx(name, 10, "mx.fuzz.test")};
        default: return {};
        }
    }

    void answer()
    {
        char buffer[4096];
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ssize_t got = recvfrom(_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&peer), &length);
        if (got <= 0) return;
        DnsServer::Query query;
        query.bytes.assign(buffer, size_t(got));
        if (!DnsServer::question(query.bytes, query.name, query.type) || got < 2) return;
        query.id = uint16_t((uint8_t(buffer[0]) << 8) | uint8_t(buffer[1]));
        std::vector<std::string> found = records(query.name, query.type);
        const bool known = below(lower(query.name), "fuzz.test") || !found.empty();
        const std::string reply = DnsServer::answer(query, known ? 0 : ns_r_nxdomain, found);
        sendto(_socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&peer), length);
    }

    static void ready(struct ev_loop *, ev_io *watcher, int) { static_cast<Zone *>(watcher->data)->answer(); }

public:
    /** false when no namespace or socket could be had (no root): the evaluation is then left out */
    bool open()
    {
        if (!Support::isolate().empty()) return false;
        _socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        inet_pton(AF_INET, nameserver, &address.sin_addr);
        return _socket >= 0 && bind(_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }

    /** the record published, as TXT strings of at most 255 bytes */
    void publish(const std::string &record)
    {
        _record.clear();
        for (size_t start = 0; start < record.size(); start += 255) _record.push_back(record.substr(start, 255));
        if (_record.empty()) _record.emplace_back();
    }

    void serve(struct ev_loop *loop)
    {
        ev_io_init(&_watcher, ready, _socket, EV_READ);
        _watcher.data = this;
        ev_io_start(loop, &_watcher);
    }
    void stop(struct ev_loop *loop) { ev_io_stop(loop, &_watcher); }
};

Zone *zone = nullptr;

bool known(const char *result)
{
    for (const char *one : {none, neutral, pass, fail, softfail, temperror, permerror})
        if (result == one) return true;
    return false;
}

void evaluate(const std::string &text)
{
    std::string record = text.substr(0, publishedBytes);
    if (record.compare(0, 6, "v=spf1") != 0) record = "v=spf1 " + record;
    zone->publish(record);
    Zorvane::Event::ThreadLoop loop;
    zone->serve(loop.loop());
    const char *result = nullptr;
    {
        DNS::LibEv adapter(loop.loop(), true);
        DNS::Context engine(&adapter, false);
        engine.nameserver(DNS::Ip(nameserver));
        Evaluation evaluation(&loop, &engine, Inputs(DNS::Ip(client), "helo.fuzz.test", "user@fuzz.test"), boundSeconds,
                              [&result](const char *ended) { result = ended; });
        while (result == nullptr) ev_run(loop.loop(), EVRUN_ONCE);
    }
    zone->stop(loop.loop());
    if (!known(result)) std::abort();
}

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zone = new Zone;
    if (!zone->open()) {
        delete zone;
        zone = nullptr;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        Record::Terms terms(text.data(), text.size());
        expandAll(terms, Inputs(DNS::Ip("192.0.2.3"), text, text + "@x.example"));
        expandAll(terms, Inputs(DNS::Ip("2001:db8::cb01"), "", text));
    } catch (const std::runtime_error &) {
        // a record that does not read
    }
    try {
        for (bool explanation : {false, true}) {
            Macro::Expand macro(text, explanation);
            if (macro.size() > text.size()) std::abort();
            (void)macro.transform(text);
        }
    } catch (const std::runtime_error &) {
        // no macro at the start
    }
    if (zone) evaluate(text);
    return 0;
}
