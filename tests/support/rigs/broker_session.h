#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "amqp/channel/deferred_delete.h"
#include "amqp/channel/deferred_get.h"
#include "amqp/channel/deferred_queue.h"
#include "amqp/channel/exchange_type.h"
#include "amqp/channel/flags.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/fields/table.h"
#include "amqp/transport/address.h"
#include "amqp/transport/libev_handler.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "support/rigs/socket_rig.h"
#include "support/services/broker.h"

// One connection to the real broker on a private loop, with a channel of
// the test's own for declaring, counting, publishing, fetching and removing
// queues.
// Queues it declares are removed when it is destroyed. For tests that link
// zorvane_amqp and zorvane_network.
class BrokerSession
{
public:
    struct Handler : AMQP::LibEvHandler
    {
        explicit Handler(LoopRig &rig) : LibEvHandler(rig.loop()->loop()) {}
        void onError(AMQP::TcpConnection *, const char *message) override { errors.push_back(message); }
        std::vector<std::string> errors;
    };

    LoopRig rig;
    Handler handler{rig};
    AMQP::TcpConnection connection{&handler, AMQP::Address(Support::brokerAddress())};

    BrokerSession() : _channel(std::make_unique<AMQP::TcpChannel>(&connection)) {}
    ~BrokerSession()
    {
        for (auto &queue : _queues) _channel->removeQueue(queue);
        for (auto &exchange : _exchanges) _channel->removeExchange(exchange);
        // shared: a close not finished in time finishes later, with the connection
        auto closed = std::make_shared<bool>(false);
        _channel->close().onFinalize([closed] { *closed = true; });
        rig.runUntil([&] { return *closed; }, 5);
        connection.close();
        rig.runUntil([&] { return connection.closed(); }, 5);
    }

    /** a new queue of a unique name, declared with the arguments and confirmed */
    std::string queue(const std::string &prefix, const AMQP::Table &arguments = {})
    {
        std::string name = Support::uniqueName(prefix);
        auto done = std::make_shared<bool>(false);
        _channel->declareQueue(name, 0, arguments).onSuccess([done] { *done = true; });
        rig.runUntil([&] { return *done; });
        _queues.push_back(name);
        return name;
    }

    /** a new direct exchange of a unique name (with flags such as AMQP::internal), declared and confirmed */
    std::string exchange(const std::string &prefix, int flags = 0)
    {
        std::string name = Support::uniqueName(prefix);
        auto done = std::make_shared<bool>(false);
        _channel->declareExchange(name, AMQP::direct, flags).onSuccess([done] { *done = true; });
        rig.runUntil([&] { return *done; });
        _exchanges.push_back(name);
        return name;
    }

    /** binds a queue to an exchange with a routing key, confirmed */
    void bind(const std::string &exchange, const std::string &queue, const std::string &routingKey)
    {
        auto done = std::make_shared<bool>(false);
        _channel->bindQueue(exchange, queue, routingKey).onFinalize([done] { *done = true; });
        rig.runUntil([&] { return *done; });
    }

    /** deletes a queue now, confirmed */
    void remove(const std::string &queue)
    {
        auto done = std::make_shared<bool>(false);
        _channel->removeQueue(queue).onFinalize([done] { *done = true; });
        rig.runUntil([&] { return *done; });
    }

    /** deletes an exchange now, confirmed */
    void removeExchange(const std::string &exchange)
    {
        auto done = std::make_shared<bool>(false);
        _channel->removeExchange(exchange).onFinalize([done] { *done = true; });
        rig.runUntil([&] { return *done; });
    }

    /**
     *  takes one message off the queue (basic.get, acknowledged at once); none
     *  when it is empty. redelivered, when given, tells whether a consumer had
     *  it before.
     */
    std::optional<std::string> get(const std::string &queue, bool *redelivered = nullptr)
    {
        auto got = std::make_shared<Got>();
        _channel->get(queue, AMQP::noack)
            .onReceived([got](const AMQP::Message &message, uint64_t, bool again) {
                got->body.emplace(message.body(), message.bodySize());
                got->redelivered = again;
            })
            .onFinalize([got] { got->done = true; });
        rig.runUntil([&] { return got->done; });
        if (redelivered) *redelivered = got->redelivered;
        return got->body;
    }

    /**
     *  publishes, and runs the loop until the socket took all of it: a test
     *  that then waits on a service alone, not on this loop, would otherwise
     *  leave what the socket did not take at once unsent
     */
    void publish(const std::string &queue, const std::string &body) { publish("", queue, body); }
    void publish(const std::string &exchange, const std::string &routingKey, const std::string &body)
    {
        _channel->publish(exchange, routingKey, AMQP::Envelope(body.data(), body.size()));
        rig.runUntil([&] { return connection.queued() == 0; }, sending);
    }

    /** the messages ready in the queue (not those delivered and unsettled), -1 on failure */
    long ready(const std::string &queue) { return counts(queue).first; }
    /** the consumers of the queue as the broker counts them now, -1 on failure */
    long consumers(const std::string &queue) { return counts(queue).second; }

private:
    // What the callbacks of one operation write: shared with them, so that an
    // answer that comes after the wait gave up writes into it, not into the
    // stack frame of a call gone.
    struct Got
    {
        std::optional<std::string> body;
        bool redelivered = false;
        bool done = false;
    };
    struct Counted
    {
        std::pair<long, long> counts{-1, -1};
        bool done = false;
    };

    // a large body to a broker slowed by a loaded machine
    static constexpr double sending = 300;

    std::pair<long, long> counts(const std::string &queue)
    {
        auto counted = std::make_shared<Counted>();
        _channel->declareQueue(queue, AMQP::passive)
            .onSuccess([counted](const std::string &, uint32_t messages, uint32_t consumers) {
                counted->counts = {messages, consumers};
            })
            .onFinalize([counted] { counted->done = true; });
        rig.runUntil([&] { return counted->done; });
        std::pair<long, long> counts = counted->counts;
        // a passive declaration of a missing queue fails the channel
        if (counts.first < 0) _channel = std::make_unique<AMQP::TcpChannel>(&connection);
        return counts;
    }

    std::unique_ptr<AMQP::TcpChannel> _channel;
    std::vector<std::string> _queues;
    std::vector<std::string> _exchanges;
};
