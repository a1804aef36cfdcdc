#pragma once
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/deferred_publish.h"
#include "amqp/channel/monitor.h"
#include "amqp/channel/tagger.h"

namespace AMQP {

// Publishing with a result per publication: each DeferredPublish ends in
// exactly one of ack; nack then lost; lost then error (the channel failed
// or closed, or the publisher was destroyed); or, when its frames could not
// be sent, lost and error "Frame could not be sent" ("out of memory" when
// memory ran out for them) as their callbacks are set. An ack callback that
// throws std::bad_alloc is followed by the lost callback, so that its
// holder gives back what it held; std::bad_alloc from any other of these
// callbacks ends that callback only, and the other publications are told.
// Owns the results of its publications; a callback may destroy it, except
// the callbacks of a refused publication (lost, error, finalize), which run
// while its holder sets them or publishes the next one.
template <typename Base = Tagger> class Reliable : public Base
{
public:
    // The text a publication still outstanding gets when its publisher is destroyed.
    static constexpr const char *destroyed = "Publisher has been destroyed";

    explicit Reliable(Channel &channel) : Base(channel) {}

    ~Reliable() override
    {
        // a report under way settles what is left; otherwise nobody would
        if (_orphans) *_orphans = std::move(_handlers);
        else loseAll(_handlers, destroyed);
    }

    DeferredPublish &publish(const std::string &exchange, const std::string &routingKey, const Envelope &envelope,
                             int flags = 0)
    {
        uint64_t tag = Base::publish(exchange, routingKey, envelope, flags);
        // its error names a want of memory; any other refusal is told as
        // ever, its reason kept in refusal() for whoever logs it
        const char *reason = tag == 0 && Base::refusal() == ChannelImpl::outOfMemory ? Base::refusal() : nullptr;
        auto result = std::make_shared<DeferredPublish>(tag == 0, reason);
        if (tag != 0) {
            _handlers[tag] = result;
            return *result;
        }
        // a refused publication waits for no acknowledgement: it is kept out
        // of reach of any ack, and stays valid until it has told its holder
        // (or the next confirm or failure), however many are refused meanwhile
        std::erase_if(_refused, [](const auto &refused) { return refused->told(); });
        _refused.push_back(result);
        return *result;
    }

    size_t unacknowledged() const override { return _handlers.size(); }

protected:
    using Handlers = std::map<uint64_t, std::shared_ptr<DeferredPublish>>;

    void onAck(uint64_t deliveryTag, bool multiple) override
    {
        if (releaseRefused() && settle(deliveryTag, multiple, true)) Base::onAck(deliveryTag, multiple);
    }

    void onNack(uint64_t deliveryTag, bool multiple) override
    {
        if (releaseRefused() && settle(deliveryTag, multiple, false)) Base::onNack(deliveryTag, multiple);
    }

    void reportError(const char *message) override
    {
        const std::string text(message);
        if (releaseRefused() && failAll(text.c_str())) Base::reportError(text.c_str());
    }

    void reportLost(const char *message) override
    {
        if (releaseRefused()) failAll(message);
    }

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
            if (!positive) {
                publication.reportNack();
                return publication.reportLost();
            }
            try {
                publication.reportAck();
            } catch (const std::bad_alloc &) {
                // its holder could not take the acknowledgement: to it, the
                // publication is lost (it gives back what it held for it)
                publication.reportLost();
            }
        });
    }

    // Every outstanding publication is lost; false when a callback destroyed this object.
    bool failAll(const char *message)
    {
        Handlers pending = std::move(_handlers);
        _handlers.clear();
        return report(pending, [message](DeferredPublish &publication) { lose(publication, message); });
    }

    static void lose(DeferredPublish &publication, const char *message)
    {
        publication.reportLost();
        publication.reportError(message);
    }

    // Reports every publication lost, even when a callback destroys their holder.
    static void loseAll(Handlers &publications, const char *message)
    {
        Handlers pending = std::move(publications);
        publications.clear();
        for (auto &entry : pending) {
            try {
                lose(*entry.second, message);
            } catch (const std::bad_alloc &) {}
        }
    }

    // Lets the refused publications go at an event, when their holder is
    // done setting callbacks; false when a finalize callback destroyed this object.
    bool releaseRefused() { return releaseAll(this, _refused); }

    // Reports each publication, all of them even when a callback destroys
    // this object; what the destroyed object still held is then reported
    // lost too. False when this object is gone.
    template <typename Report> bool report(Handlers &publications, Report &&reportOne)
    {
        Handlers orphans;
        Handlers *previous = _orphans;
        _orphans = &orphans;
        Monitor monitor(this);
        for (auto &entry : publications) {
            // want of memory in one holder's callback is that holder's: the
            // others are told all the same
            try {
                reportOne(*entry.second);
            } catch (const std::bad_alloc &) {}
        }
        publications.clear();
        if (monitor.valid()) {
            _orphans = previous;
            return true;
        }
        loseAll(orphans, destroyed);
        return false;
    }

    Handlers _handlers;
    std::vector<std::shared_ptr<DeferredPublish>> _refused;
    // where the destructor leaves the outstanding publications while a report runs
    Handlers *_orphans = nullptr;
};

}
