#include "dns/handler.h"
#include "dns/message.h"
#include "dns/types.h"

namespace DNS {

void Handler::onReceived(const Operation *operation, const Response &response)
{
    int rcode = response.rcode();
    if (rcode != 0) onFailure(operation, rcode);
    else if (response.truncated()) onFailure(operation, RCODE_SERVFAIL);
    else onResolved(operation, response);
}

void Callbacks::onResolved(const Operation *operation, const Response &response)
{
    // the function object may throw: it is still deleted once
    struct Deleter { Callbacks *self; ~Deleter() { delete self; } } deleter{this};
    if (_resolved) _resolved(operation, response);
}

void Callbacks::onFailure(const Operation *operation, int rcode)
{
    struct Deleter { Callbacks *self; ~Deleter() { delete self; } } deleter{this};
    if (_failed) _failed(operation, rcode);
}

void Callbacks::onCancelled(const Operation *operation)
{
    (void)operation;
    delete this;
}

}
