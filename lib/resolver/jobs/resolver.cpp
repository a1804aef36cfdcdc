/*
 * Starts each kind of DNS lookup for a Resolver, which is both the libev engine and the query
 * context, and keeps the jobs in flight on an intrusive doubly linked list headed by _pending.
 * Each lookup method creates its job and hands it to query() with the wire type and bits. It keeps
 * the job only when query returns an operation; otherwise the job is deleted and an idle report of
 * the error is queued on the loop instead, so the handler still hears once. enlist and delist keep
 * the list, and the destructor deletes whatever is still on it.
 */
#include "resolver/jobs/resolver.h"

#include <cstring>
#include <stdexcept>

#include "resolver/jobs/idle_report.h"
#include "resolver/jobs/ip_jobs.h"
#include "resolver/jobs/job.h"
#include "resolver/jobs/mail_jobs.h"
#include "resolver/jobs/mx_ips_job.h"
#include "resolver/jobs/pending.h"
#include "resolver/jobs/ptr_job.h"
#include "resolver/jobs/tlsa_job.h"
#include "resolver/records/caa_record.h"
#include "resolver/records/tlsa_record.h"
#include "resolver/spf/spf_jobs.h"
#include "resolver/spf/spf_record.h"

namespace Zorvane::Dns {

// The LibEv base is built before the Context, which takes it as its engine; the order of the base
// list guarantees this.
Resolver::Resolver(Event::Loop *loop, bool defaults)
    : DNS::LibEv(loop->loop(), true), DNS::Context(static_cast<DNS::LibEv *>(this), defaults), _loop(loop)
{}

// Each delete must take the job off the list (through delist), or _pending would not change and
// this loop would never end.
Resolver::~Resolver()
{
    // the engine goes next and drops their lookups without calling them
    while (_pending) delete _pending;
}

void Resolver::enlist(Pending *job)
{
    // Pushes at the head in constant time; the job must not already be listed, since its old links
    // are overwritten.
    job->_next = _pending;
    if (_pending) _pending->_previous = job;
    _pending = job;
}

void Resolver::delist(Pending *job)
{
    // A job without a previous one is the head, so the head moves on: with A then B listed,
    // delisting A makes B the head with no previous. Clearing the job's links lets it be listed
    // again.
    if (job->_previous) job->_previous->_next = job->_next;
    else _pending = job->_next;
    if (job->_next) job->_next->_previous = job->_previous;
    job->_previous = job->_next = nullptr;
}

template <typename T>
void Resolver::records(const char *name, ns_type type, const DNS::Bits &bits, Dns::Handler *handler)
{
    // The job is kept only if query takes it; a null name never reaches query and ends as a syntax
    // error like an unencodable one.
    auto *job = new Job<T>(this, handler);
    if (name && query(name, type, bits, job)) return;
    delete job;
    new SyntaxError(_loop, name, handler);
}

void Resolver::arecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler)
{
    records<ARecords>(name, ns_t_a, bits, handler);
}

void Resolver::aaaarecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler)
{
    records<AaaaRecords>(name, ns_t_aaaa, bits, handler);
}

void Resolver::cnamerecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler)
{
    records<CnameRecords>(name, ns_t_cname, bits, handler);
}

void Resolver::nsrecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler)
{
    records<NsRecords>(name, ns_t_ns, bits, handler);
}

void Resolver::mxrecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler)
{
    records<MxRecords>(name, ns_t_mx, bits, handler);
}

void Resolver::txtrecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler)
{
    records<TxtRecords>(name, ns_t_txt, bits, handler);
}

void Resolver::mxips(const char *name, const DNS::Bits &bits, Dns::Handler *handler, size_t limit)
{
    auto *job = new MxIpsJob(this, this, name, limit, handler);
    DNS::Operation *operation = name ? query(name, ns_t_mx, bits, job) : nullptr;
    // The MX operation is handed to the job, which goes on to ask for the exchangers' addresses.
    if (operation) return job->mx(operation);
    delete job;
    new SyntaxError(_loop, name, handler);
}

namespace {
constexpr uint32_t literalTtl = 3600;
}

bool Resolver::iplookup(const char *name, int version, Dns::Handler *handler)
{
    (void)version;
    if (!name) return false;
    try {
        DNS::Ip ip(name);
        new IpJob(_loop, name, ip, literalTtl, handler);
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}

void Resolver::ips(const char *name, int version, const DNS::Bits &bits, Dns::Handler *handler)
{
    if (iplookup(name, version, handler)) return;
    auto *job = new IpsJob(this, handler);
    // Version 4 asks only A and leaves aaaa null, 6 the reverse; any other version asks both, and
    // a null name asks neither.
    DNS::Operation *a = name && version != 6 ? query(name, ns_t_a, bits, job) : nullptr;
    DNS::Operation *aaaa = name && version != 4 ? query(name, ns_t_aaaa, bits, job) : nullptr;
    // started() gets both operations, either possibly null, and decides whether the job has
    // anything in flight.
    if (job->started(a, aaaa)) return;
    delete job;
    new SyntaxError(_loop, name, handler);
}

void Resolver::hostname(const IpAddress &address, const DNS::Bits &bits, Dns::Handler *handler)
{
    auto *job = new PtrJob(this, address, handler);
    if (query(address, bits, job)) return;
    // every address has a reverse name: this is a resolver that cannot work at all
    delete job;
    new AddressError(_loop, address, handler);
}

void Resolver::tlsarecords(const char *name, uint16_t port, const char *protocol, const DNS::Bits &bits,
                           Dns::Handler *handler)
{
    if (name && protocol) {
        auto *job = new TlsaJob(this, handler, name, port, protocol);
        // only a resolver asked to vouch sets the AD bit in its answer
        if (query(job->query().c_str(), ns_type(TlsaRecord::rrtype), DNS::Bits(bits.value() | DNS::BIT_AD), job))
            return;
        delete job;
    }
    new TlsaSyntaxError(_loop, name, port, protocol, handler);
}

void Resolver::dkimrecords(const char *domain, const char *selector, const DNS::Bits &bits, Dns::Handler *handler)
{
    // A null domain or selector skips the query and goes straight to the DKIM syntax error.
    if (domain && selector) {
        auto *job = new DkimJob(this, handler);
        if (query(DkimJob::query(domain, selector).c_str(), ns_t_txt, bits, job)) return;
        delete job;
    }
    new DkimSyntaxError(_loop, domain, selector, handler);
}

void Resolver::spfrecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler)
{
    records<SpfRecords>(name, ns_t_txt, bits, handler);
}

void Resolver::dmarcrecords(const char *domain, const DNS::Bits &bits, Dns::Handler *handler)
{
    if (domain) {
        auto *job = new DmarcJob(this, handler);
        if (query(DmarcJob::query(domain).c_str(), ns_t_txt, bits, job)) return;
        delete job;
    }
    new SyntaxError(_loop, domain, handler);
}

void Resolver::caarecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler)
{
    records<CaaRecords>(name, ns_type(CaaRecord::rrtype), bits, handler);
}

bool Resolver::spfcheck(const char *receiver, const DNS::Ip &address, const char *helo, const char *sender,
                        Dns::Handler *handler)
{
    // the receiving host only names itself in explanations, which are not fetched
    (void)receiver;
    // an empty sender becomes "postmaster@" and the HELO name, which has one
    if (sender && *sender && !strchr(sender, '@')) return false;
    // Null HELO and sender become empty texts; a sender such as "alice" without '@' was refused
    // above, while an empty one passes.
    new SpfCheckJob(this, Spf2::Inputs(address, helo ? helo : "", sender ? sender : ""), handler);
    return true;
}

void Resolver::spfstatus(const char *receiver, const IpAddress &address, const char *helo, const char *sender,
                         Dns::Handler *handler)
{
    // The SpfJob stands between the check and the caller's handler; when spfcheck refuses the
    // sender, unstarted() has it report a status without a result.
    auto *job = new SpfJob(this, helo, sender, handler);
    if (!spfcheck(receiver, address, helo, sender, job)) job->unstarted();
}

}
