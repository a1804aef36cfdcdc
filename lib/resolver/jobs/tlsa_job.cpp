/*
 * Runs one TLSA lookup for a service and reports to the handler's (name, port, protocol) forms.
 * query() builds the owner name the resolver asks for; each of the three engine callbacks calls
 * leave() first, reports once and deletes the job. The idle report for names that never reached
 * the engine uses the same forms.
 */
#include "resolver/jobs/tlsa_job.h"

#include "resolver/jobs/handler.h"
#include "resolver/records/tlsa_records.h"

namespace Zorvane::Dns {

std::string TlsaJob::query() const
{
    // appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on the chained form
    std::string name = "_";
    // Port 443 with protocol "tcp" and name "example.org" gives "_443._tcp.example.org".
    name += std::to_string(_port);
    name += "._";
    name += _protocol;
    name += '.';
    name += _name;
    return name;
}

void TlsaJob::onResolved(const DNS::Operation *operation, const DNS::Response &response)
{
    // The job deletes itself after its report, so nothing may touch it after delete this.
    leave();
    resolved(
        [&] {
            TlsaRecords records;
            records.onResolved(operation, response);
            records.check();
            // The records go out under the given name, port and protocol, not the query name.
            _handler->onResolved(_name.c_str(), _port, _protocol.c_str(), std::move(records));
        },
        [&](const Exception &exception) { _handler->onError(_name.c_str(), _port, _protocol.c_str(), exception); });
    delete this;
}

void TlsaJob::onFailure(const DNS::Operation *operation, int rcode)
{
    (void)operation;
    leave();
    shielded([&] { _handler->onError(_name.c_str(), _port, _protocol.c_str(), RcodeException(rcode)); });
    delete this;
}

void TlsaJob::onTimeout(const DNS::Operation *operation)
{
    (void)operation;
    leave();
    shielded([&] { _handler->onError(_name.c_str(), _port, _protocol.c_str(), TimeoutException()); });
    delete this;
}

// The name and protocol are empty texts when null was given.
void TlsaSyntaxError::report()
{
    _handler->onError(_name.c_str(), _port, _protocol.c_str(), Exception(Unknown, "invalid domain name"));
}

}
