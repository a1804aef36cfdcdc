/*
 * Reports the first PTR record of the reverse lookup as a Hostname, keyed by the address the job
 * was built with rather than by the question. Failures report an RcodeException or a
 * TimeoutException. An exception from parsing or from the success report is passed on as a fresh
 * Exception carrying the same type.
 */
#include "resolver/jobs/ptr_job.h"

#include "resolver/jobs/handler.h"
#include "resolver/names/hostname.h"
#include "resolver/records/record_lists.h"

namespace Zorvane::Dns {

void PtrJob::onResolved(const DNS::Operation *operation, const DNS::Response &response)
{
    (void)operation;
    leave();
    resolved(
        [&] {
            PtrRecords records;
            records.onResolved(operation, response);
            records.check();
            _handler->onResolved(_address, Hostname(records[0].hostname(), false));
        },
        // the standard text of the kind, not the object thrown
        [&](const Exception &exception) { _handler->onError(_address, Exception(exception.type())); });
    delete this;
}

void PtrJob::onFailure(const DNS::Operation *operation, int rcode)
{
    (void)operation;
    leave();
    shielded([&] { _handler->onError(_address, RcodeException(rcode)); });
    delete this;
}

void PtrJob::onTimeout(const DNS::Operation *operation)
{
    (void)operation;
    leave();
    shielded([&] { _handler->onError(_address, TimeoutException()); });
    delete this;
}

}
