#include "resolver/spf/queries.h"
#include "dns/handler.h"
#include "dns/operation.h"
#include <utility>

namespace Zorvane::Dns::Spf2 {

bool Queries::Asked::await_resume() const
{
    if (_started && _queries->_expired) throw Expired();
    return _started;
}

Queries::~Queries()
{
    if (_operation) std::exchange(_operation, nullptr)->cancel();
}

Queries::Asked Queries::ask(const char *name, ns_type type, DNS::Handler *records)
{
    if (_expired) throw Expired();
    _records = records;
    _operation = _engine->query(name, type, _engine->bits(), _handler);
    return Asked(this, _operation != nullptr);
}

Queries::Asked Queries::ask(const DNS::Ip &ip, DNS::Handler *records)
{
    if (_expired) throw Expired();
    _records = records;
    _operation = _engine->query(ip, _engine->bits(), _handler);
    return Asked(this, _operation != nullptr);
}

void Queries::resume()
{
    _operation = nullptr;
    if (_waiting) std::exchange(_waiting, {}).resume();
}

void Queries::received(const DNS::Operation *operation, const DNS::Response &response)
{
    _records->onReceived(operation, response);
    resume();
}

void Queries::timedout(const DNS::Operation *operation)
{
    _records->onTimeout(operation);
    resume();
}

void Queries::expire()
{
    _expired = true;
    if (!_operation) return;
    // cancelling reports only onCancelled, which the handler ignores
    _operation->cancel();
    resume();
}

}
