/*
 * IpJob hands a literal address to the handler from an idle pass. IpsJob keeps its A and AAAA
 * operations in two slots and appends each answer to one shared address list, emptying that
 * answer's slot. When both slots are empty, it leaves the resolver and reports the merged list, or
 * NoRecords if the list is empty, then deletes itself. A failure or time-out instead cancels the
 * other slot and reports at once.
 */
#include "resolver/jobs/ip_jobs.h"

#include "dns/operation.h"
#include "resolver/jobs/exception.h"
#include "resolver/jobs/handler.h"

namespace Zorvane::Dns {

IpJob::IpJob(Event::Loop *loop, const char *name, const DNS::Ip &ip, uint32_t ttl, Dns::Handler *handler)
    : IdleReport(loop), _name(name), _handler(handler)
{
    _addresses.append(ip, ttl);
}

void IpJob::report()
{
    resolved([&] { _handler->onResolved(_name.c_str(), std::move(_addresses)); },
             [&](const Exception &exception) { _handler->onError(_name.c_str(), exception); });
}

bool IpsJob::started(DNS::Operation *a, DNS::Operation *aaaa)
{
    _slots[0] = a;
    _slots[1] = aaaa;
    // Example: only AAAA started gives slots {null, aaaa} and returns true, and that single answer
    // then finishes the job.
    return a || aaaa;
}

bool IpsJob::release(const DNS::Operation *operation)
{
    for (auto &slot : _slots)
        if (slot == operation) slot = nullptr;
    return _slots[0] || _slots[1];
}

void IpsJob::cancelOthers()
{
    for (auto &slot : _slots) {
        // emptied first: the engine reports the cancel at once, which does nothing
        DNS::Operation *operation = slot;
        slot = nullptr;
        if (operation) operation->cancel();
    }
}

void IpsJob::onResolved(const DNS::Operation *operation, const DNS::Response &response)
{
    _addresses.append(response);
    if (release(operation)) return;
    // The name comes from the operation that answered last and is copied into the job's stack
    // before leave and delete.
    QueryName name(operation);
    leave();
    if (_addresses.empty())
        shielded([&] { _handler->onError(name.c_str(), Exception(NoRecords, "no matching ip addresses")); });
    else
        resolved([&] { _handler->onResolved(name.c_str(), std::move(_addresses)); },
                 [&](const Exception &exception) { _handler->onError(name.c_str(), exception); });
    delete this;
}

void IpsJob::onFailure(const DNS::Operation *operation, int rcode)
{
    QueryName name(operation);
    // Emptied before cancelOthers, so the failed operation itself is not cancelled.
    release(operation);
    cancelOthers();
    leave();
    shielded([&] { _handler->onError(name.c_str(), RcodeException(rcode)); });
    delete this;
}

void IpsJob::onTimeout(const DNS::Operation *operation)
{
    QueryName name(operation);
    release(operation);
    cancelOthers();
    leave();
    shielded([&] { _handler->onError(name.c_str(), TimeoutException()); });
    delete this;
}

}
