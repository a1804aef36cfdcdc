/*
 * Reports a request's outcome to the callbacks the user set, and returns the next result in the
 * channel's chain so the channel can move on to it. Callbacks set after the outcome run at once.
 */
#include "amqp/channel/deferred.h"

namespace AMQP {

Deferred::~Deferred()
{
    // Runs when the last shared owner lets the result go, whether or not a reply ever came.
    if (_finalizeCallback) _finalizeCallback();
}

const std::shared_ptr<Deferred> &Deferred::succeed() const
{
    if (_successCallback) _successCallback();
    return _next;
}

const std::shared_ptr<Deferred> &Deferred::reportSuccess() const { return succeed(); }

const std::shared_ptr<Deferred> &Deferred::reportSuccess(const std::string &, uint32_t, uint32_t) const
{
    return reportSuccess();
}

const std::shared_ptr<Deferred> &Deferred::reportSuccess(uint32_t) const { return reportSuccess(); }

const std::shared_ptr<Deferred> &Deferred::reportSuccess(uint32_t, uint64_t, bool) { return reportSuccess(); }

const std::shared_ptr<Deferred> &Deferred::reportSuccess(const std::string &) { return reportSuccess(); }

const std::shared_ptr<Deferred> &Deferred::reportError(const char *message)
{
    _failed = true;
    if (_errorCallback) _errorCallback(message);
    return _next;
}

void Deferred::settle()
{
    _settled = true;
    // Goes through the virtual plain overload, so a kind that overrides it (get's empty report)
    // runs its own version.
    reportSuccess();
}

Deferred &Deferred::onError(ErrorCallback callback)
{
    _errorCallback = std::move(callback);
    if (_failed && _errorCallback) _errorCallback(_reason);
    return *this;
}

Deferred &Deferred::onSuccess(SuccessCallback callback)
{
    _successCallback = std::move(callback);
    // Only settle sets _settled, so a result that succeeded through a broker reply does not replay
    // the callback.
    if (_settled && _successCallback) _successCallback();
    return *this;
}

Deferred &Deferred::onFinalize(FinalizeCallback callback)
{
    _finalizeCallback = std::move(callback);
    return *this;
}

}
