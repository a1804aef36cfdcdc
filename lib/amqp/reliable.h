#pragma once
#include <map>
#include <memory>
#include <string>
#include "amqp/deferred_publish.h"
#include "amqp/monitor.h"
#include "amqp/tagger.h"

namespace AMQP {

// Publishing with a result per publication: each DeferredPublish ends in
// exactly one of ack; nack then lost; lost then error (the channel failed
// or closed, or the publisher was destroyed while it reported); or an
// error at once when its frames could not be sent. Owns the results of the
// publications it waits for; a callback may destroy it.
template <typename Base = Tagger> class Reliable : public Base
{
public:
    // The text a publication still outstanding gets when its publisher is
    // destroyed by a callback while it reports.
    static constexpr const char *destroyed = "Publisher has been destroyed";

    explicit Reliable(Channel &channel) : Base(channel) {}

    ~Reliable() override
    {
        // a report under way settles what is left
        if (_orphans) *_orphans = std::move(_handlers);
    }

    DeferredPublish &publish(const std::string &exchange, const std::string &routingKey, const Envelope &envelope,
                             int flags = 0)
    {
        uint64_t tag = Base::publish(exchange, routingKey, envelope, flags);
        auto result = std::make_shared<DeferredPublish>(tag == 0);
        // a refused publication waits for no acknowledgement: it is kept
        // only while its holder sets callbacks, out of reach of any ack
        if (tag == 0) _refused = result;
        else _handlers[tag] = result;
        return *result;
    }

    size_t unacknowledged() const override { return _handlers.size(); }

protected:
    using Handlers = std::map<uint64_t, std::shared_ptr<DeferredPublish>>;

    void onAck(uint64_t deliveryTag, bool multiple) override
    {
        if (settle(deliveryTag, multiple, true)) Base::onAck(deliveryTag, multiple);
    }

    void onNack(uint64_t deliveryTag, bool multiple) override
    {
        if (settle(deliveryTag, multiple, false)) Base::onNack(deliveryTag, multiple);
    }

    void reportError(const char *message) override
    {
        const std::string text(message);
        if (failAll(text.c_str())) Base::reportError(text.c_str());
    }

    void reportLost(const char *message) override { failAll(message); }

private:
    // Settles one publication or, with multiple, every one up to the tag;
    // false when a callback destroyed this object.
    bool settle(uint64_t deliveryTag, bool multiple, bool positive)
    {
        Handlers settled;
        auto first = multiple ? _handlers.begin() : _handlers.find(deliveryTag);
        auto last = multiple ? _handlers.upper_bound(deliveryTag) : first;
        if (!multiple && first != _handlers.end()) ++last;
        settled.insert(std::make_move_iterator(first), std::make_move_iterator(last));
        _handlers.erase(first, last);

        return report(settled, [positive](const DeferredPublish &publication) {
            if (positive) publication.reportAck();
            else {
                publication.reportNack();
                publication.reportLost();
            }
        });
    }

    // Every outstanding publication is lost; false when a callback destroyed this object.
    bool failAll(const char *message)
    {
        Handlers pending = std::move(_handlers);
        _handlers.clear();
        return report(pending, [message](DeferredPublish &publication) {
            publication.reportLost();
            publication.reportError(message);
        });
    }

    // Reports each publication, all of them even when a callback destroys
    // this object; what the destroyed object still held is then reported
    // lost too. False when this object is gone.
    template <typename Report> bool report(Handlers &publications, Report &&reportOne)
    {
        Handlers orphans;
        Handlers *previous = _orphans;
        _orphans = &orphans;
        Monitor monitor(this);
        for (auto &entry : publications) reportOne(*entry.second);
        publications.clear();
        if (monitor.valid()) {
            _orphans = previous;
            return true;
        }
        for (auto &entry : orphans) {
            entry.second->reportLost();
            entry.second->reportError(destroyed);
        }
        return false;
    }

    Handlers _handlers;
    std::shared_ptr<DeferredPublish> _refused;
    // where the destructor leaves the outstanding publications while a report runs
    Handlers *_orphans = nullptr;
};

}
