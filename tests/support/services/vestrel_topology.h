#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "amqp/fields/meta_data.h"
#include "support/services/management.h"

namespace Support {

/** a message taken from a queue with basic.get (and acknowledged) */
struct FetchedMessage
{
    std::string body;
    std::string exchange, routingKey;
    bool redelivered = false;
    /** the basic properties: timestamp, headers and the others */
    AMQP::MetaData properties;
};

/**
 *  The broker side of vestrel, made in a private virtual host of the test
 *  broker for one test and deleted with it: the main queue "calls", the
 *  direct exchange "delayed" with a queue bound to each of the routing keys
 *  "success", "failure" and "delayed" (named like their keys), and the
 *  queue "retry", also bound to "delayed", whose messages die after the
 *  retry delay and are dead-lettered back to "calls". Optionally the queue
 *  "rejecting" (reject-publish, length 0) is bound to one more routing key
 *  of the exchange, so that every publication routed there is nacked. The
 *  queue "source" is fennic's, as scripts/topology makes it too.
 *  The login of the test broker gets every permission on the virtual host.
 *
 *  Every operation opens its own AMQP connection to the virtual host and
 *  closes it again, so an object may sit idle for as long as a test runs.
 *  Failures throw std::runtime_error naming the step.
 */
class VestrelTopology
{
public:
    struct Settings
    {
        /** how long a delayed copy waits in "retry" before it returns to "calls" */
        std::chrono::milliseconds retryDelay{1000};
        /** a routing key whose publications are refused; empty: no "rejecting" queue */
        std::string rejectKey;
    };

    static constexpr const char *mainQueue = "calls";
    static constexpr const char *exchange = "delayed";
    static constexpr const char *successKey = "success";
    static constexpr const char *failureKey = "failure";
    static constexpr const char *delayedKey = "delayed";
    static constexpr const char *retryQueue = "retry";
    static constexpr const char *rejectingQueue = "rejecting";
    static constexpr const char *sourceQueue = "source";

    VestrelTopology() : VestrelTopology(Settings{}) {}
    explicit VestrelTopology(const Settings &settings);
    /** takes over a virtual host that was made elsewhere (by scripts/topology), to use and delete it */
    explicit VestrelTopology(const std::string &existingVhost) : _vhost(existingVhost) {}
    VestrelTopology(const VestrelTopology &) = delete;
    VestrelTopology &operator=(const VestrelTopology &) = delete;
    /** deletes the virtual host with all it holds */
    ~VestrelTopology();

    const std::string &vhost() const { return _vhost; }
    /** the AMQP address of the virtual host ("amqp://guest:guest@127.0.0.1:5672/<vhost>") */
    std::string address() const;
    /** the management API with its login, as vestrel's "rabbitmq-rest" takes it */
    std::string managementUrl() const { return _management.url(); }

    /** publishes through the default exchange to a queue (or to exchange + key) and waits for the confirm; false on a
     * nack */
    bool publish(const std::string &body, const std::string &routingKey = mainQueue, const std::string &exchange = "");
    /** the same with basic properties (a timestamp, headers) */
    bool publish(const std::string &body, const std::string &routingKey, const std::string &exchange,
                 const AMQP::MetaData &properties);

    /**
     *  Publishes every body, in order, on one channel with confirms, and
     *  waits for all confirms; returns how many the broker acknowledged.
     */
    size_t publish(const std::vector<std::string> &bodies, const std::string &routingKey = mainQueue);

    /** takes one message from the queue and acknowledges it; nothing when the queue is empty */
    std::optional<FetchedMessage> get(const std::string &queue);
    /** takes every message that is in the queue now */
    std::vector<FetchedMessage> drain(const std::string &queue);

    /** the number of messages ready in the queue (the broker's answer to a passive declare) */
    uint32_t count(const std::string &queue);
    /** the number of consumers of the queue */
    uint32_t consumers(const std::string &queue);
    /**
     *  A ceiling for the waits below, far above what they take: a sanitized
     *  service on a machine loaded some thirty deep takes over ten seconds to
     *  start and subscribe, though a second or two of its own time
     */
    static constexpr std::chrono::seconds defaultLimit{60};

    /** waits until the queue has at least count consumers (a service has started); false when the time ran out */
    bool waitForConsumers(const std::string &queue, uint32_t count, std::chrono::milliseconds limit = defaultLimit);
    /** waits until the queue holds at least count ready messages; false when the time ran out */
    bool waitForCount(const std::string &queue, uint32_t count, std::chrono::milliseconds limit = defaultLimit);

    /**
     *  The number of delivered, unacknowledged messages of the queue, from
     *  the management API. The broker refreshes these figures every few
     *  seconds, so a test polls for the value it expects.
     */
    long long unacknowledged(const std::string &queue) const;

private:
    Management _management;
    std::string _vhost;
    Settings _settings;

    void declare();
    // polls until done() holds
    static bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit);
    // passive declare: message count and consumer count
    std::pair<uint32_t, uint32_t> inspect(const std::string &queue);
};

}
