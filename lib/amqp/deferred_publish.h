#pragma once
#include "amqp/deferred.h"

namespace AMQP {

// The result of one publication through Reliable<Tagger>. It ends in
// exactly one way: acknowledged (ack), negatively acknowledged (nack, then
// lost), lost with its channel (lost, then error), or refused at once
// (error "Frame could not be sent"). Owned by its Reliable.
class DeferredPublish : public DeferredSetters<DeferredPublish, Deferred>
{
public:
    using Callback = std::function<void()>;

    explicit DeferredPublish(bool failed = false) : DeferredSetters(failed) {}

    DeferredPublish &onAck(Callback callback)
    {
        _ackCallback = std::move(callback);
        return *this;
    }
    DeferredPublish &onNack(Callback callback)
    {
        _nackCallback = std::move(callback);
        return *this;
    }
    DeferredPublish &onLost(Callback callback)
    {
        _lostCallback = std::move(callback);
        return *this;
    }

    void reportAck() const
    {
        if (_ackCallback) _ackCallback();
    }
    void reportNack() const
    {
        if (_nackCallback) _nackCallback();
    }
    void reportLost() const
    {
        if (_lostCallback) _lostCallback();
    }

private:
    Callback _ackCallback;
    Callback _nackCallback;
    Callback _lostCallback;
};

}
