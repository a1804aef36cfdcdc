#pragma once
#include <memory>
#include <string>
#include <vector>
#include "amqp/address.h"
#include "amqp/deferred_delete.h"
#include "amqp/deferred_queue.h"
#include "amqp/envelope.h"
#include "amqp/exchange_type.h"
#include "amqp/flags.h"
#include "amqp/libev_handler.h"
#include "amqp/tcp_channel.h"
#include "amqp/tcp_connection.h"
#include "support/broker.h"
#include "support/socket_rig.h"

// One connection to the real broker on a private loop, with a channel of
// the test's own for declaring, counting, publishing and removing queues.
// Queues it declares are removed when it is destroyed.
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
        bool closed = false;
        _channel->close().onFinalize([&] { closed = true; });
        rig.runUntil([&] { return closed; }, 5);
        connection.close();
        rig.runUntil([&] { return connection.closed(); }, 5);
    }

    /** a new queue of a unique name, declared and confirmed */
    std::string queue(const std::string &prefix)
    {
        std::string name = Support::uniqueName(prefix);
        bool done = false;
        _channel->declareQueue(name).onSuccess([&] { done = true; });
        rig.runUntil([&] { return done; });
        _queues.push_back(name);
        return name;
    }

    /** a new direct exchange of a unique name, declared and confirmed */
    std::string exchange(const std::string &prefix)
    {
        std::string name = Support::uniqueName(prefix);
        bool done = false;
        _channel->declareExchange(name, AMQP::direct).onSuccess([&] { done = true; });
        rig.runUntil([&] { return done; });
        _exchanges.push_back(name);
        return name;
    }

    void publish(const std::string &queue, const std::string &body) { publish("", queue, body); }
    void publish(const std::string &exchange, const std::string &routingKey, const std::string &body)
    {
        _channel->publish(exchange, routingKey, AMQP::Envelope(body.data(), body.size()));
    }

    /** the messages ready in the queue (not those delivered and unsettled), -1 on failure */
    long ready(const std::string &queue) { return counts(queue).first; }
    /** the consumers of the queue as the broker counts them now, -1 on failure */
    long consumers(const std::string &queue) { return counts(queue).second; }

private:
    std::pair<long, long> counts(const std::string &queue)
    {
        std::pair<long, long> counts(-1, -1);
        bool done = false;
        _channel->declareQueue(queue, AMQP::passive)
            .onSuccess([&](const std::string &, uint32_t messages, uint32_t consumers) {
                counts = {messages, consumers};
            })
            .onFinalize([&] { done = true; });
        rig.runUntil([&] { return done; });
        return counts;
    }

    std::unique_ptr<AMQP::TcpChannel> _channel;
    std::vector<std::string> _queues;
    std::vector<std::string> _exchanges;
};
