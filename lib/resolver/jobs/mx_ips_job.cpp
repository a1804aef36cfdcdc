/*
 * Looks up mail-exchanger addresses in two stages. The MX operation, held in _mx, answers first,
 * and proceed parses it into _addresses. proceed then starts an A and an AAAA lookup for each
 * exchanger that _addresses.exchangers yields under _limit, or, when parsing throws, one A lookup
 * of the domain itself. Each address answer is appended and its operation leaves _inflight, and
 * finalize reports once _inflight is empty. An MX failure or time-out goes to report, which
 * cancels everything in flight and ends the job.
 */
#include "resolver/jobs/mx_ips_job.h"

#include <algorithm>

#include "dns/context.h"
#include "dns/decompressed.h"
#include "dns/operation.h"
#include "resolver/jobs/handler.h"

namespace Zorvane::Dns {

void MxIpsJob::start(const char *name, ns_type type)
{
    DNS::Operation *operation = _context->query(name, type, _context->bits(), this);
    if (operation) _inflight.push_back(operation);
}

void MxIpsJob::proceed(const std::string &name, const DNS::Response &response)
{
    _name = name;
    try {
        MxRecords records;
        records.onResolved(nullptr, response);
        records.check();
        _addresses.records(std::move(records));
        for (const MxRecord *record : _addresses.exchangers(_limit)) {
            start(record->hostname(), ns_t_a);
            start(record->hostname(), ns_t_aaaa);
        }
    } catch (...) {
        // no MX record: the domain is its own exchanger
        _addresses.records(MxRecords());
        start(_name.c_str(), ns_t_a);
    }
    // Called here because every lookup may have been refused, leaving nothing in flight; the job
    // must then finish now.
    finalize();
}

bool MxIpsJob::done(const DNS::Operation *operation)
{
    if (operation == _mx) {
        _mx = nullptr;
        return false;
    }
    std::erase(_inflight, operation);
    return true;
}

void MxIpsJob::finalize()
{
    if (!_inflight.empty()) return;
    leave();
    if (_addresses.empty()) {
        // Example: one rcode-2 failure, one time-out and no address make _servfails 1, so the kind
        // is Temporary. A time-out alone gives Timeout.
        Error kind = _servfails ? Temporary : _timeouts ? Timeout : NoRecords;
        shielded([&] { _handler->onError(_name.c_str(), Exception(kind, "no ip addresses for the MX records")); });
    } else {
        _addresses.sort();
        resolved([&] { _handler->onResolved(_name.c_str(), std::move(_addresses)); },
                 [&](const Exception &exception) { _handler->onError(_name.c_str(), exception); });
    }
    delete this;
}

void MxIpsJob::report(const std::string &name, const Exception &exception)
{
    std::vector<DNS::Operation *> inflight;
    inflight.swap(_inflight);
    // the engine reports each cancel at once, which does nothing
    for (DNS::Operation *operation : inflight) operation->cancel();
    leave();
    shielded([&] { _handler->onError(name.c_str(), exception); });
    delete this;
}

void MxIpsJob::onResolved(const DNS::Operation *operation, const DNS::Response &response)
{
    if (!done(operation)) return proceed(QueryName(operation).c_str(), response);
    _addresses.append(response);
    finalize();
}

void MxIpsJob::onFailure(const DNS::Operation *operation, int rcode)
{
    if (!done(operation)) return report(QueryName(operation).c_str(), RcodeException(rcode));
    if (rcode == 2) ++_servfails;
    finalize();
}

void MxIpsJob::onTimeout(const DNS::Operation *operation)
{
    if (!done(operation)) return report(QueryName(operation).c_str(), TimeoutException());
    ++_timeouts;
    finalize();
}

}
