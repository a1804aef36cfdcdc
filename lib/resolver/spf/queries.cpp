/*
 * Tracks the DNS lookups of one evaluation and suspends its coroutine until the reports it waits
 * for arrive. Each Asked suspends only when something is in flight and stores the coroutine in
 * _waiting; received and timedout hand a report to its records before resume decides whether the
 * coroutine may go on.
 */
#include "resolver/spf/queries.h"

#include <utility>

#include "dns/handler.h"
#include "dns/operation.h"

namespace Zorvane::Dns::Spf2 {

bool Queries::Asked::await_resume() const
{
    // Only an await that suspended can see the expiry here; one that never started returns false
    // at once.
    if (_started && _queries->_expired) throw Expired();
    return _started;
}

Queries::Queries(DNS::Context *engine, DNS::Handler *handler, double seconds)
    : _engine(engine), _handler(handler),
      _deadline(std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)))
{}

Queries::~Queries() { cancel(); }

// The list is taken out before the operations are cancelled, so flying and landed find none of
// them afterwards.
void Queries::cancel()
{
    // cancelling reports only onCancelled, which the handler ignores
    for (Flight &flight : std::exchange(_flights, {})) flight.operation->cancel();
}

bool Queries::flying(const DNS::Handler *records) const
{
    for (const Flight &flight : _flights)
        if (flight.records == records) return true;
    return false;
}

Queries::Asked Queries::settled()
{
    _awaited = nullptr;
    return Asked(this, !_flights.empty());
}

Queries::Asked Queries::reported(DNS::Handler *records)
{
    _awaited = records;
    return Asked(this, flying(records));
}

Queries::Asked Queries::ask(const char *name, ns_type type, DNS::Handler *records)
{
    _awaited = nullptr;
    return Asked(this, start(name, type, records));
}

bool Queries::start(const char *name, ns_type type, DNS::Handler *records)
{
    if (_expired) throw Expired();
    DNS::Operation *operation = _engine->query(name, type, _engine->bits(), _handler);
    // A null operation is not tracked, and the false result means the awaiting coroutine does not
    // suspend.
    if (operation) _flights.push_back({operation, records});
    return operation != nullptr;
}

Queries::Asked Queries::ask(const DNS::Ip &ip, DNS::Handler *records)
{
    if (_expired) throw Expired();
    _awaited = nullptr;
    DNS::Operation *operation = _engine->query(ip, _engine->bits(), _handler);
    if (operation) _flights.push_back({operation, records});
    return Asked(this, operation != nullptr);
}

DNS::Handler *Queries::landed(const DNS::Operation *operation)
{
    for (auto flight = _flights.begin(); flight != _flights.end(); ++flight)
        if (flight->operation == operation) {
            DNS::Handler *records = flight->records;
            _flights.erase(flight);
            return records;
        }
    return nullptr;
}

void Queries::resume()
{
    // With _awaited set, only that lookup counts and others may stay in flight; otherwise every
    // flight must have landed.
    if (!_waiting || (_awaited ? flying(_awaited) : !_flights.empty())) return;
    _awaited = nullptr;
    // _waiting is cleared before the resume, so an await inside the resumed coroutine stores a
    // handle that is not overwritten afterwards.
    std::exchange(_waiting, {}).resume();
}

void Queries::received(const DNS::Operation *operation, const DNS::Response &response)
{
    // The records get the answer before the coroutine resumes and reads them; an operation that is
    // no longer tracked is dropped.
    if (DNS::Handler *records = landed(operation)) records->onReceived(operation, response);
    resume();
}

void Queries::timedout(const DNS::Operation *operation)
{
    if (DNS::Handler *records = landed(operation)) records->onTimeout(operation);
    resume();
}

void Queries::expire()
{
    _expired = true;
    // With the flights gone, resume finds nothing pending, and the resumed await throws Expired.
    cancel();
    resume();
}

void Queries::due()
{
    if (!_expired && std::chrono::steady_clock::now() < _deadline) return;
    _expired = true;
    cancel();
    throw Expired();
}

}
