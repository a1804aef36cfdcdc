/*
 * Routes the outcome of a lookup to handler callbacks. Callbacks objects take themselves off their
 * core's list and delete themselves once their single report arrives.
 */
#include "dns/handler.h"

#include "dns/core.h"
#include "dns/message.h"
#include "dns/types.h"

namespace DNS {

void Handler::onReceived(const Operation *operation, const Response &response)
{
    int rcode = response.rcode();
    // A nonzero response code is passed on as it is; a truncated answer with code 0 becomes
    // RCODE_SERVFAIL.
    if (rcode != 0) onFailure(operation, rcode);
    else if (response.truncated()) onFailure(operation, RCODE_SERVFAIL);
    else onResolved(operation, response);
}

Callbacks::~Callbacks()
{
    if (_core) _core->disown(this);
}

std::unique_ptr<Callbacks> Callbacks::leave()
{
    // off the core's list first: the function object may destroy the core
    if (_core) _core->disown(this);
    _core = nullptr;
    // The caller keeps this pointer until its callback has run, so the object is deleted only
    // after the function object returns.
    return std::unique_ptr<Callbacks>(this);
}

void Callbacks::onResolved(const Operation *operation, const Response &response)
{
    auto self = leave();
    if (_resolved) _resolved(operation, response);
}

void Callbacks::onFailure(const Operation *operation, int rcode)
{
    auto self = leave();
    if (_failed) _failed(operation, rcode);
}

void Callbacks::onCancelled(const Operation *operation)
{
    (void)operation;
    // The result is dropped at once, deleting the object without calling either function.
    leave();
}

}
