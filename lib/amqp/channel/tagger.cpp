/*
 * Publishes through a shared channel implementation in confirm mode: the constructor turns
 * confirms on and routes acks, nacks, failures and close-ok into the virtual hooks, which the
 * destructor unhooks. publish numbers publications with _current and advances it only on success.
 * close() keeps a shared CloseLink that closeWhenDone resolves once unacknowledged() is zero,
 * retried at every ack or nack; a failure or close-ok restarts tags at 1 and fails the link.
 */
#include "amqp/channel/tagger.h"

#include <stdexcept>

#include "amqp/channel/channel.h"
#include "amqp/channel/channel_impl.h"
#include "amqp/channel/deferred_confirm.h"
#include "amqp/channel/report_text.h"

namespace AMQP {

Tagger::Tagger(Channel &channel) : _implementation(channel.implementation())
{
    DeferredConfirm &confirm = _implementation->confirmSelect();
    // A result that tests false means confirm.select was not sent; nothing is hooked yet when this
    // throws.
    if (!confirm) throw std::runtime_error("could not enable publisher confirms");
    confirm.onAck([this](uint64_t deliveryTag, bool multiple) { onAck(deliveryTag, multiple); });
    confirm.onNack([this](uint64_t deliveryTag, bool multiple, bool) { onNack(deliveryTag, multiple); });
    _implementation->onError([this](const char *message) { reportError(message); });
    _implementation->onClosed([this](const char *message) { reportClosed(message); });
}

Tagger::~Tagger()
{
    // Every hook captured this, so each is cleared before the object goes; confirm() is null when
    // confirm mode was never set.
    _implementation->onError(nullptr);
    _implementation->onClosed(nullptr);
    if (DeferredConfirm *confirm = _implementation->confirm()) {
        confirm->onAck(nullptr);
        confirm->onNack(nullptr);
    }
}

bool Tagger::send(uint64_t, const Frame &frame) { return _implementation->send(frame); }

uint64_t Tagger::publish(const std::string &exchange, const std::string &routingKey, const Envelope &envelope,
                         int flags)
{
    _refusal = nullptr;
    if (_closeLink) {
        _refusal = closing;
        return 0;
    }
    // The tag is taken before sending but only consumed on success: with _current 3, a sent
    // publication returns 3 and the next gets 4, a refused one returns 0 and 3 stays next.
    uint64_t tag = _current;
    bool sent = _implementation->publish(exchange, routingKey, envelope, flags,
                                         [this, tag](const Frame &frame) { return send(tag, frame); });
    if (!sent) {
        _refusal = _implementation->refusal();
        return 0;
    }
    return _current++;
}

Deferred &Tagger::close()
{
    if (_closeLink) return *_closeLink->result;
    bool usable = _implementation->usable();
    // On an unusable channel the result is failed at once and done is set, so closeWhenDone never
    // sends a close.
    _closeLink = std::make_shared<CloseLink>(CloseLink{std::make_shared<Deferred>(!usable), !usable});
    closeWhenDone();
    return *_closeLink->result;
}

void Tagger::closeWhenDone()
{
    // Reliable calls this base hook after removing the settled tags, so unacknowledged() already
    // counts them out.
    if (!_closeLink || _closeLink->done || _closeSent || unacknowledged() != 0) return;
    _closeSent = true;
    // The callbacks hold the link, not this, so they stay valid after the Tagger is destroyed.
    auto link = _closeLink;
    _implementation->close().onSuccess([link] { link->success(); }).onError([link](const char *message) {
        link->error(message);
    });
}

void Tagger::onError(ErrorCallback callback)
{
    _errorCallback = std::move(callback);
    if (!_errorCallback) return;
    if (!_implementation->usable()) _errorCallback("Channel is no longer usable");
    else if (_closeLink) _errorCallback("Wrapped channel is closing down");
}

void Tagger::onAck(uint64_t, bool) { closeWhenDone(); }

void Tagger::onNack(uint64_t, bool) { closeWhenDone(); }

void Tagger::reportError(const char *message)
{
    // Copied first, since the callbacks below may destroy whatever holds message.
    const ReportText text(message);
    _current = 1;
    if (_closeLink) {
        auto link = _closeLink;
        // The close result's error callback may destroy this Tagger; its own error callback must
        // not run then.
        Monitor monitor(this);
        link->error(text.c_str());
        if (!monitor.valid()) return;
    }
    if (_errorCallback) _errorCallback(text.c_str());
}

void Tagger::reportClosed(const char *message)
{
    const ReportText text(message);
    Monitor monitor(this);
    // Outstanding publications are settled as lost before the close result fails; that may destroy
    // this object.
    reportLost(text.c_str());
    if (!monitor.valid()) return;
    _current = 1;
    if (_closeLink) _closeLink->error(text.c_str());
}

void Tagger::CloseLink::success()
{
    // Failure and close-ok can both arrive; done lets only the first reach the result.
    if (done) return;
    done = true;
    result->reportSuccess();
}

void Tagger::CloseLink::error(const char *message)
{
    if (done) return;
    done = true;
    result->reportError(message);
}

}
