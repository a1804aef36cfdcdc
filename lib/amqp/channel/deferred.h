#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace AMQP {

// The result of a channel request on which the user sets callbacks with
// chained setters. The channel reports the broker's reply or a failure to
// it exactly once. Owned by the channel (in its chain of pending results, or
// parked while the user sets callbacks on a result that was settled at
// once); users hold references only.
class Deferred
{
public:
    using SuccessCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const char *message)>;
    using FinalizeCallback = std::function<void()>;

    // The text a result that was failed from the start reports.
    static constexpr const char *notSent = "Frame could not be sent";

    // failed: the request's frame could not be sent, for the reason (a
    // static text) when one is given, else notSent
    explicit Deferred(bool failed = false, const char *reason = nullptr)
        : _failed(failed), _reason(reason != nullptr ? reason : notSent)
    {}
    Deferred(const Deferred &) = delete;
    Deferred &operator=(const Deferred &) = delete;

    // The reply arrived; each returns the next result in the chain. Kinds
    // that carry a reply's values override the overload of their reply; the
    // others drop the values and report plain success.
    virtual const std::shared_ptr<Deferred> &reportSuccess() const;
    virtual const std::shared_ptr<Deferred> &reportSuccess(const std::string &name, uint32_t messageCount,
                                                           uint32_t consumerCount) const;
    virtual const std::shared_ptr<Deferred> &reportSuccess(uint32_t messageCount) const;
    virtual const std::shared_ptr<Deferred> &reportSuccess(uint32_t messageCount, uint64_t deliveryTag,
                                                           bool redelivered);
    virtual const std::shared_ptr<Deferred> &reportSuccess(const std::string &consumerTag);

    // Runs the finalize callback.
    virtual ~Deferred();

    // The request failed; returns the next result in the chain.
    const std::shared_ptr<Deferred> &reportError(const char *message);

    // A result that needs no reply (a no-wait request, or closing what is
    // closed already): it succeeds now, and a success callback set later
    // runs at once.
    void settle();

    void add(const std::shared_ptr<Deferred> &next) { _next = next; }
    void unchain() { _next.reset(); }
    const std::shared_ptr<Deferred> &next() const { return _next; }

    explicit operator bool() const { return !_failed; }

    // On a result that failed already the callback runs at once with the
    // text "Frame could not be sent" (or the reason it was refused for).
    Deferred &onError(ErrorCallback callback);
    // On a result that was settled already the callback runs at once.
    Deferred &onSuccess(SuccessCallback callback);
    Deferred &onFinalize(FinalizeCallback callback);

protected:
    // Runs successCallback when set; returns the next result.
    const std::shared_ptr<Deferred> &succeed() const;

    FinalizeCallback _finalizeCallback;
    SuccessCallback _successCallback;
    ErrorCallback _errorCallback;
    std::shared_ptr<Deferred> _next;
    bool _failed;
    const char *_reason;
    bool _settled = false;
};

// Re-declares the setters of Deferred on a kind so that a chain of setters
// keeps the kind's type: declareQueue(...).onError(...).onSuccess(...).
template <typename Self, typename Base> class DeferredSetters : public Base
{
public:
    using Base::Base;

    Self &onSuccess(Deferred::SuccessCallback callback)
    {
        Deferred::onSuccess(std::move(callback));
        return self();
    }
    Self &onError(Deferred::ErrorCallback callback)
    {
        Deferred::onError(std::move(callback));
        return self();
    }
    Self &onFinalize(Deferred::FinalizeCallback callback)
    {
        Deferred::onFinalize(std::move(callback));
        return self();
    }

protected:
    Self &self() { return static_cast<Self &>(*this); }
};

}
