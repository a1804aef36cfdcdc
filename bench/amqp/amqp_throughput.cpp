/**
 *  AMQP throughput of our own client on a libev loop, the counterpart of
 *  amqp_throughput_librabbitmq: the same options, queue and output lines.
 *
 *      amqp_throughput --address URL --messages N --size S --window W --prefetch P
 *
 *  Declares a server-named, exclusive, non-durable classic queue, publishes
 *  N messages of S bytes to it through the default exchange with publisher
 *  confirms (at most W unconfirmed), then consumes them with prefetch P,
 *  acknowledging each with the multiple flag, deletes the queue, closes and
 *  prints:
 *
 *      publish: <X> msg/s, cpu: <C> ms per 100000 messages
 *      consume: <Y> msg/s, cpu: <D> ms per 100000 messages
 *      peak memory: <K> KiB
 *
 *  Any failure prints one line to stderr and exits 1 (2 for bad options).
 */
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <ev.h>

#include "amqp/channel/tagger.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/transport/libev_handler.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "throughput.h"
#include "unconfirmed.h"

namespace {

/**
 *  Publishes with confirms and keeps at most the window unconfirmed; tells
 *  its owner when every message is settled.
 */
class WindowPublisher : public AMQP::Tagger
{
public:
    WindowPublisher(AMQP::Channel &channel, const Bench::Settings &settings, const std::string &queue,
                    std::function<void()> done)
        : Tagger(channel), _settings(settings), _queue(queue), _payload(settings.size, 'x'),
          _envelope(_payload.data(), _payload.size()), _unconfirmed(settings.messages), _done(std::move(done))
    {}

    void start() { fill(); }
    uint64_t nacked() const { return _unconfirmed.nacked(); }

protected:
    void onAck(uint64_t deliveryTag, bool multiple) override { settle(deliveryTag, multiple, true); }
    void onNack(uint64_t deliveryTag, bool multiple) override { settle(deliveryTag, multiple, false); }

private:
    void settle(uint64_t tag, bool multiple, bool positive)
    {
        _unconfirmed.settle(tag, multiple, positive);
        if (_sent == _settings.messages && _unconfirmed.count() == 0) return _done();
        fill();
    }

    void fill()
    {
        while (_sent < _settings.messages && _unconfirmed.count() < _settings.window) {
            if (publish("", _queue, _envelope) == 0) throw std::runtime_error("publish refused");
            _unconfirmed.published();
            ++_sent;
        }
    }

    const Bench::Settings &_settings;
    std::string _queue;
    std::string _payload;
    AMQP::Envelope _envelope;
    Bench::Unconfirmed _unconfirmed;
    uint64_t _sent = 0;
    std::function<void()> _done;
};

/**
 *  The whole run on one connection: declare, publish, consume, delete,
 *  close. Owns the connection, channel and publisher; the loop is not owned.
 */
class Benchmark : public AMQP::LibEvHandler
{
public:
    Benchmark(struct ev_loop *loop, const Bench::Settings &settings)
        : LibEvHandler(loop), _settings(settings), _connection(this, AMQP::Address(settings.address))
    {}

    Bench::Phase published;
    Bench::Phase consumed;
    std::string failure;
    bool finished = false;

private:
    void onReady(AMQP::TcpConnection *) override
    {
        _channel = std::make_unique<AMQP::TcpChannel>(&_connection);
        _channel->onError([this](const char *message) { fail(std::string("channel: ") + message); });
        _channel->declareQueue("", AMQP::exclusive).onSuccess([this](const std::string &name, uint32_t, uint32_t) {
            _queue = name;
            publish();
        });
    }

    void onError(AMQP::TcpConnection *, const char *message) override { fail(message); }

    void publish()
    {
        _publisher = std::make_unique<WindowPublisher>(*_channel, _settings, _queue, [this] {
            published.finish(_settings.messages);
            consume();
        });
        published.start();
        _publisher->start();
    }

    void consume()
    {
        if (_publisher->nacked() > 0)
            return fail("broker refused " + std::to_string(_publisher->nacked()) + " messages");
        _channel->setQos(static_cast<uint16_t>(_settings.prefetch));
        consumed.start();
        _channel->consume(_queue).onReceived([this](const AMQP::Message &, uint64_t tag, bool) {
            // in order, so the multiple flag covers this message alone and
            // lets the client fold the acknowledgements of one read
            _channel->ack(tag, AMQP::multiple);
            if (++_received < _settings.messages) return;
            consumed.finish(_settings.messages);
            _channel->removeQueue(_queue).onSuccess([this](uint32_t) {
                finished = true;
                _connection.close();
            });
        });
    }

    void fail(const std::string &message)
    {
        if (failure.empty()) failure = message;
        _connection.close(true);
    }

    const Bench::Settings &_settings;
    AMQP::TcpConnection _connection;
    std::unique_ptr<AMQP::TcpChannel> _channel;
    std::unique_ptr<WindowPublisher> _publisher;
    std::string _queue;
    uint64_t _received = 0;
};

void run(const Bench::Settings &settings)
{
    struct ev_loop *loop = ev_default_loop(0);
    Benchmark benchmark(loop, settings);
    ev_run(loop, 0);
    if (!benchmark.failure.empty()) throw std::runtime_error(benchmark.failure);
    if (!benchmark.finished) throw std::runtime_error("the connection ended before the run was complete");

    Bench::report(benchmark.published, benchmark.consumed);
}

}

int main(int argc, char *argv[]) { return Bench::runProgram(argc, argv, "amqp_throughput", run); }
