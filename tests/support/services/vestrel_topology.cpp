#include "support/services/vestrel_topology.h"

#include <functional>
#include <stdexcept>
#include <thread>

#include "amqp/channel/channel.h"
#include "amqp/channel/reliable.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/fields/numeric_field.h"
#include "amqp/fields/table.h"
#include "amqp/transport/address.h"
#include "support/rigs/amqp_pump.h"
#include "support/services/broker.h"

namespace Support {

namespace {

constexpr int created = 201, noContent = 204;
// a ceiling: the broker's close-ok comes in milliseconds unless the machine is loaded
constexpr auto closeLimit = std::chrono::seconds(10);
constexpr auto pollInterval = std::chrono::milliseconds(50);

// starts the work on a fresh channel and tells when it is done
using Work = std::function<std::function<bool()>(AMQP::Channel &channel)>;

// one AMQP connection to the address for one piece of work; the channel's errors throw with the step's name
// a ceiling too: a broker that is making many virtual hosts at once on a loaded machine takes tens of
// seconds for the first declarations in a new one
void session(const std::string &address, const std::string &step, const Work &work,
             std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    // declared before the pump, so that it outlives the connection: a channel whose close the broker had not
    // confirmed yet reports to its error callback when the connection goes
    std::string error;
    AmqpPump pump(address);
    if (!pump.run([&] { return pump.ready || pump.closed || !pump.error.empty(); }, limit) || !pump.ready)
        throw std::runtime_error("topology: " + step + ": no connection to the broker: " + pump.error);
    {
        AMQP::Channel channel(&pump.connection());
        channel.onError([&](const char *message) { error = message ? message : "channel failed"; });
        auto done = work(channel);
        bool finished = pump.run([&] { return done() || !error.empty() || !pump.error.empty(); }, limit);
        if (!error.empty() || !pump.error.empty())
            throw std::runtime_error("topology: " + step + ": " + (error.empty() ? pump.error : error));
        if (!finished) throw std::runtime_error("topology: " + step + ": the broker did not answer");
    }
    pump.connection().close();
    pump.run([&] { return pump.closed || !pump.error.empty(); }, closeLimit);
}

}

VestrelTopology::VestrelTopology(const Settings &settings) : _vhost(uniqueName("vestrel")), _settings(settings)
{
    auto made = _management.request("PUT", "/api/vhosts/" + _vhost);
    if (made.status != created && made.status != noContent)
        throw std::runtime_error("topology: cannot make the virtual host " + _vhost + " (HTTP " +
                                 std::to_string(made.status) + ")");
    try {
        AMQP::Address broker(brokerAddress());
        auto allowed = _management.request("PUT", "/api/permissions/" + _vhost + "/" + broker.login().user(),
                                           R"({"configure":".*","write":".*","read":".*"})");
        if (allowed.status != created && allowed.status != noContent)
            throw std::runtime_error("topology: cannot grant permissions on " + _vhost + " (HTTP " +
                                     std::to_string(allowed.status) + ")");
        declare();
    } catch (...) {
        _management.request("DELETE", "/api/vhosts/" + _vhost);
        throw;
    }
}

VestrelTopology::~VestrelTopology() { _management.request("DELETE", "/api/vhosts/" + _vhost); }

std::string VestrelTopology::address() const
{
    AMQP::Address broker(brokerAddress());
    std::string host =
        broker.hostname().find(':') == std::string::npos ? broker.hostname() : "[" + broker.hostname() + "]";
    return "amqp://" + broker.login().user() + ":" + broker.login().password() + "@" + host + ":" +
           std::to_string(broker.port()) + "/" + _vhost;
}

void VestrelTopology::declare()
{
    session(address(), "declaring the queues", [this](AMQP::Channel &channel) {
        auto pending = std::make_shared<int>(0);
        auto answered = [pending] { --*pending; };
        auto count = [pending](AMQP::Deferred &deferred) {
            ++*pending;
            return &deferred;
        };
        count(channel.declareExchange(exchange, AMQP::direct, AMQP::durable))->onSuccess(answered);
        for (const char *queue : {mainQueue, sourceQueue})
            count(channel.declareQueue(queue, AMQP::durable))->onSuccess(answered);
        for (const char *key : {successKey, failureKey, delayedKey}) {
            count(channel.declareQueue(key, AMQP::durable))->onSuccess(answered);
            count(channel.bindQueue(exchange, key, key))->onSuccess(answered);
        }
        AMQP::Table retry;
        retry.set("x-message-ttl", AMQP::Int32Field(int32_t(_settings.retryDelay.count())));
        retry["x-dead-letter-exchange"] = "";
        retry["x-dead-letter-routing-key"] = mainQueue;
        count(channel.declareQueue(retryQueue, AMQP::durable, retry))->onSuccess(answered);
        count(channel.bindQueue(exchange, retryQueue, delayedKey))->onSuccess(answered);
        if (!_settings.rejectKey.empty()) {
            AMQP::Table rejecting;
            rejecting.set("x-max-length", AMQP::Int32Field(0));
            rejecting["x-overflow"] = "reject-publish";
            count(channel.declareQueue(rejectingQueue, AMQP::durable, rejecting))->onSuccess(answered);
            count(channel.bindQueue(exchange, rejectingQueue, _settings.rejectKey))->onSuccess(answered);
        }
        return [pending] { return *pending == 0; };
    });
}

bool VestrelTopology::publish(const std::string &body, const std::string &routingKey, const std::string &exchange)
{
    return publish(body, routingKey, exchange, AMQP::MetaData());
}

bool VestrelTopology::publish(const std::string &body, const std::string &routingKey, const std::string &exchange,
                              const AMQP::MetaData &properties)
{
    bool acked = false;
    std::string outcome;
    session(address(), "publishing to " + routingKey, [&](AMQP::Channel &channel) {
        auto publisher = std::make_shared<AMQP::Reliable<AMQP::Tagger>>(channel);
        AMQP::Envelope envelope(body.data(), body.size());
        static_cast<AMQP::MetaData &>(envelope) = properties;
        publisher->publish(exchange, routingKey, envelope)
            .onAck([&] {
                acked = true;
                outcome = "ack";
            })
            .onNack([&] { outcome = "nack"; })
            .onError([&](const char *message) { outcome = message ? message : "lost"; });
        // the publisher lives until the confirm came
        return [&outcome, publisher] { return !outcome.empty(); };
    });
    if (!acked && outcome != "nack") throw std::runtime_error("topology: publishing to " + routingKey + ": " + outcome);
    return acked;
}

size_t VestrelTopology::publish(const std::vector<std::string> &bodies, const std::string &routingKey)
{
    size_t acked = 0, answered = 0;
    std::string failure;
    session(
        address(), "publishing to " + routingKey,
        [&](AMQP::Channel &channel) {
            auto publisher = std::make_shared<AMQP::Reliable<AMQP::Tagger>>(channel);
            for (const std::string &body : bodies) {
                AMQP::Envelope envelope(body.data(), body.size());
                publisher->publish("", routingKey, envelope)
                    .onAck([&] {
                        ++acked;
                        ++answered;
                    })
                    .onNack([&] { ++answered; })
                    .onError([&](const char *message) {
                        ++answered;
                        failure = message ? message : "lost";
                    });
            }
            return [&answered, &bodies, publisher] { return answered == bodies.size(); };
        },
        std::chrono::seconds(120));
    if (!failure.empty()) throw std::runtime_error("topology: publishing to " + routingKey + ": " + failure);
    return acked;
}

std::optional<FetchedMessage> VestrelTopology::get(const std::string &queue)
{
    std::optional<FetchedMessage> fetched;
    bool done = false;
    session(address(), "getting from " + queue, [&](AMQP::Channel &channel) {
        channel.get(queue)
            .onEmpty([&] { done = true; })
            .onReceived([&](const AMQP::Message &message, uint64_t tag, bool redelivered) {
                fetched = FetchedMessage{std::string(message.body(), message.bodySize()), message.exchange(),
                                         message.routingKey(), redelivered, AMQP::MetaData(message)};
                // acknowledged, and closed only once the broker answered a later request on the channel
                channel.ack(tag);
                channel.setQos(0).onSuccess([&] { done = true; });
            });
        return [&] { return done; };
    });
    return fetched;
}

std::vector<FetchedMessage> VestrelTopology::drain(const std::string &queue)
{
    // one connection for the whole queue: a connection a message costs a loaded broker more than the test waits
    std::vector<FetchedMessage> all;
    bool emptied = false;
    session(address(), "draining " + queue, [&](AMQP::Channel &channel) {
        // the next get is asked once the last one came; the empty answer follows every acknowledgement sent before it
        auto take = std::make_shared<std::function<void()>>();
        *take = [&, weak = std::weak_ptr<std::function<void()>>(take)] {
            channel.get(queue)
                .onEmpty([&] { emptied = true; })
                .onReceived([&, weak](const AMQP::Message &message, uint64_t tag, bool redelivered) {
                    all.push_back(FetchedMessage{std::string(message.body(), message.bodySize()), message.exchange(),
                                                 message.routingKey(), redelivered, AMQP::MetaData(message)});
                    channel.ack(tag);
                    if (auto again = weak.lock()) (*again)();
                });
        };
        (*take)();
        return [&emptied, take] { return emptied; };
    });
    return all;
}

std::pair<uint32_t, uint32_t> VestrelTopology::inspect(const std::string &queue)
{
    std::pair<uint32_t, uint32_t> figures;
    bool done = false;
    session(address(), "inspecting " + queue, [&](AMQP::Channel &channel) {
        channel.declareQueue(queue, AMQP::passive)
            .onSuccess([&](const std::string &, uint32_t messages, uint32_t consumers) {
                figures = {messages, consumers};
                done = true;
            });
        return [&] { return done; };
    });
    return figures;
}

uint32_t VestrelTopology::count(const std::string &queue) { return inspect(queue).first; }

uint32_t VestrelTopology::consumers(const std::string &queue) { return inspect(queue).second; }

bool VestrelTopology::waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(pollInterval);
    }
    return true;
}

bool VestrelTopology::waitForConsumers(const std::string &queue, uint32_t wanted, std::chrono::milliseconds limit)
{
    return waitFor([&] { return consumers(queue) >= wanted; }, limit);
}

bool VestrelTopology::waitForCount(const std::string &queue, uint32_t wanted, std::chrono::milliseconds limit)
{
    return waitFor([&] { return count(queue) >= wanted; }, limit);
}

long long VestrelTopology::unacknowledged(const std::string &queue) const
{
    auto answer =
        _management.request("GET", "/api/queues/" + _vhost + "/" + queue + "?columns=messages_unacknowledged");
    return Management::number(answer.body, "messages_unacknowledged");
}

}
