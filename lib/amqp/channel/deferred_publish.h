#pragma once
#include "amqp/channel/deferred.h"

namespace AMQP {

// The result of one publication through Reliable<Tagger>. It ends in
// exactly one way: acknowledged (ack), negatively acknowledged (nack, then
// lost), lost with its channel (lost, then error), or refused at once (lost
// and error "Frame could not be sent", each as its callback is set, so that
// a holder that watches only lost hears of it). Owned by its Reliable.
class DeferredPublish : public DeferredSetters<DeferredPublish, Deferred>
{
public:
    using Callback = std::function<void()>;

    // failed: the publication was refused, for the reason when one is given
    explicit DeferredPublish(bool failed = false, const char *reason = nullptr)
        : DeferredSetters(failed, reason), _refused(failed)
    {}

    DeferredPublish &onError(ErrorCallback callback)
    {
        if (_refused && callback) _told = true;
        return DeferredSetters::onError(std::move(callback));
    }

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
        if (_refused && _lostCallback) {
            _told = true;
            // a copy: the callback may end this result's life
            auto call = _lostCallback;
            call();
        }
        return *this;
    }

    // A refused publication has told its holder (lost or error).
    bool told() const { return _told; }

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
    bool _refused;
    bool _told = false;
};

}
