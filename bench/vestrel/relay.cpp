/**
 *  The broker's own ceiling for vestrel's flow, without HTTP: consumes N
 *  messages from a queue, publishes each persistent with publisher confirms and
 *  acknowledges the source once the broker confirmed its copy (a nack
 *  requeues the source), as vestrel does with one instruction per call.
 *
 *      vestrel_relay --address URL --messages N [--size S] [--prefetch P]
 *                    [--source QUEUE --exchange E --key K] [--fill BODY]
 *                    [--relay yes|no] [--persistent yes|no] [--rate R]
 *                    [--consumed yes|no] [--mandatory yes|no]
 *
 *  Without --source it makes a server-named source and target queue,
 *  fills the source with N messages of S bytes (not timed) and relays them
 *  into the target; with --source it relays N messages of that queue to
 *  exchange E with routing key K. --fill first puts N copies of BODY into
 *  the source (not timed; "@PATH" takes the body from a file, for bodies
 *  longer than an argument may be); with --relay no the program stops there, so a
 *  benchmark fills vestrel's main queue with it. --persistent no relays
 *  transient copies, to measure what storing them costs. --mandatory yes
 *  relays with the mandatory flag, as vestrel publishes its results, so
 *  that the broker does the same routing work for both. --rate R paces the
 *  fill at R messages per second (spread over 10 ms steps) instead of as
 *  fast as the broker confirms, so a service consuming meanwhile sees a
 *  steady feed. --consumed yes begins the fill only
 *  once the source queue has a consumer (asked every 10 ms), so that a
 *  service which is still starting does not meet a backlog. Prints, after a
 *  relay:
 *
 *      relay: <X> msg/s, cpu: <C> ms per 100000 messages
 *      peak memory: <K> KiB
 *
 *  timed from the first delivery to the last source acknowledged. Any
 *  failure prints one line to stderr and exits 1 (2 for bad options).
 */
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include <ev.h>

#include "../amqp/throughput.h"
#include "amqp/channel/flags.h"
#include "amqp/channel/reliable.h"
#include "amqp/fields/delivery_mode.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/transport/libev_handler.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "program.h"

namespace {

constexpr const char *program = "vestrel_relay";
constexpr const char *usage = "--address URL --messages N [--size S] [--prefetch P] [--source QUEUE --exchange E "
                              "--key K] [--fill BODY] [--relay yes|no] [--persistent yes|no] [--rate R] "
                              "[--consumed yes|no] [--mandatory yes|no]";
// vestrel's prefetch: its default "max-connections"
constexpr uint64_t defaultPrefetch = 1000;
// publications in flight while the source queue is filled
constexpr uint64_t fillWindow = 1000;

// seconds between two steps of a paced fill
constexpr double paceStep = 0.01;

struct Settings
{
    std::string address = "amqp://guest:guest@127.0.0.1:5672/";
    uint64_t messages = 100000;
    uint64_t size = 1024;
    uint64_t prefetch = defaultPrefetch;
    std::string source, exchange, key;
    // the body the source is filled with; not set: the source is filled only when the relay made it
    std::string fill;
    bool filling = false;
    bool relay = true;
    bool persistent = true;
    // the mandatory flag on every relayed copy
    bool mandatory = false;
    // messages per second of a paced fill, 0 for as fast as confirmed
    uint64_t rate = 0;
    // the fill begins once the source has a consumer
    bool consumed = false;
};

bool yesNo(const char *option, const std::string &value)
{
    if (value != "yes" && value != "no") throw Bench::UsageError(std::string(option) + " takes yes or no");
    return value == "yes";
}

// the whole of a file, for a body larger than one argument may be
std::string contents(const char *path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Bench::UsageError(std::string("--fill cannot read ") + path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Settings parse(int argc, char *argv[])
{
    Settings settings;
    Bench::eachOption(argc, argv, [&settings](const std::string &name, const char *value) {
        if (name == "--address") settings.address = value;
        else if (name == "--messages") settings.messages = Bench::parseCount("--messages", value, 1, UINT32_MAX);
        else if (name == "--size") settings.size = Bench::parseCount("--size", value, 0, UINT32_MAX);
        else if (name == "--prefetch")
            settings.prefetch = Bench::parseCount("--prefetch", value, 1, Bench::maxPrefetch);
        else if (name == "--source") settings.source = value;
        else if (name == "--exchange") settings.exchange = value;
        else if (name == "--key") settings.key = value;
        else if (name == "--fill") {
            settings.fill = value[0] == '@' ? contents(value + 1) : value;
            settings.filling = true;
        } else if (name == "--relay") settings.relay = yesNo("--relay", value);
        else if (name == "--persistent") settings.persistent = yesNo("--persistent", value);
        else if (name == "--consumed") settings.consumed = yesNo("--consumed", value);
        else if (name == "--mandatory") settings.mandatory = yesNo("--mandatory", value);
        else if (name == "--rate") {
            settings.rate = Bench::parseCount("--rate", value, 1, UINT32_MAX);
        } else throw Bench::UsageError("unknown option " + name);
    });
    if (!settings.source.empty() && settings.key.empty() && settings.relay)
        throw Bench::UsageError("--source needs --key (and --exchange, empty for the default exchange)");
    if (settings.source.empty() && !settings.relay) throw Bench::UsageError("--relay no needs --source");
    if (settings.consumed && (!settings.filling || settings.source.empty()))
        throw Bench::UsageError("--consumed needs --fill and --source");
    return settings;
}

/**
 *  The whole run on one connection: a channel that consumes and
 *  acknowledges, a channel that publishes with confirms. Owns both and the
 *  connection; the loop is not owned.
 */
class Relay : public AMQP::LibEvHandler
{
public:
    Relay(struct ev_loop *loop, const Settings &settings)
        : LibEvHandler(loop), _loop(loop), _settings(settings), _connection(this, AMQP::Address(settings.address)),
          _exchange(settings.exchange), _key(settings.key), _source(settings.source)
    {
        ev_timer_init(&_pace, step, paceStep, paceStep);
        _pace.data = this;
        ev_timer_init(&_consumer, ask, paceStep, 0.);
        _consumer.data = this;
    }
    ~Relay() override
    {
        ev_timer_stop(_loop, &_pace);
        ev_timer_stop(_loop, &_consumer);
    }

    Bench::Phase relayed;
    std::string failure;
    bool finished = false;

private:
    void onReady(AMQP::TcpConnection *) override
    {
        _input = std::make_unique<AMQP::TcpChannel>(&_connection);
        _output = std::make_unique<AMQP::TcpChannel>(&_connection);
        _input->onError([this](const char *message) { fail(std::string("consuming channel: ") + message); });
        _output->onError([this](const char *message) { fail(std::string("publishing channel: ") + message); });
        _publisher = std::make_unique<AMQP::Reliable<AMQP::Tagger>>(*_output);
        _payload = _settings.filling ? _settings.fill : std::string(_settings.size, 'x');
        if (!_source.empty() && _settings.consumed) return awaitConsumer();
        if (!_source.empty()) return _settings.filling ? fill() : relay();
        _input->declareQueue("", AMQP::exclusive).onSuccess([this](const std::string &name, uint32_t, uint32_t) {
            _source = name;
        });
        _input->declareQueue("", AMQP::exclusive).onSuccess([this](const std::string &name, uint32_t, uint32_t) {
            _key = name;
            fill();
        });
    }

    void onError(AMQP::TcpConnection *, const char *message) override { fail(message); }

    static void step(struct ev_loop *, ev_timer *timer, int) { static_cast<Relay *>(timer->data)->fill(); }
    static void ask(struct ev_loop *, ev_timer *timer, int) { static_cast<Relay *>(timer->data)->awaitConsumer(); }

    // a passive declare tells the source's consumers; none yet: asked again after a step
    void awaitConsumer()
    {
        _input->declareQueue(_source, AMQP::passive)
            .onSuccess([this](const std::string &, uint32_t, uint32_t consumers) {
                if (consumers > 0) return fill();
                ev_timer_start(_loop, &_consumer);
            });
    }

    // the messages a paced fill may have published by now
    uint64_t allowed()
    {
        if (_settings.rate == 0) return _settings.messages;
        if (!ev_is_active(&_pace)) {
            _paceStart = ev_now(_loop);
            ev_timer_start(_loop, &_pace);
        }
        auto due = static_cast<uint64_t>((ev_now(_loop) - _paceStart) * double(_settings.rate)) + 1;
        return std::min(due, _settings.messages);
    }

    // keeps the fill window full until every message of the source is confirmed
    void fill()
    {
        uint64_t limit = allowed();
        if (_filled == _settings.messages) ev_timer_stop(_loop, &_pace);
        while (_filled < limit && _filled - _confirmed < fillWindow) {
            ++_filled;
            AMQP::Envelope envelope(_payload.data(), _payload.size());
            _publisher->publish("", _source, envelope)
                .onAck([this] {
                    if (++_confirmed < _settings.messages) fill();
                    else if (_settings.relay) relay();
                    else finish();
                })
                .onNack([this] { fail("the broker refused a message of the source queue"); })
                .onError([this](const char *message) { fail(std::string("filling: ") + message); });
        }
    }

    void relay()
    {
        _input->setQos(static_cast<uint16_t>(_settings.prefetch));
        _input->consume(_source).onReceived([this](const AMQP::Message &message, uint64_t tag, bool) {
            if (_received++ == 0) relayed.start();
            AMQP::Envelope copy(message.body(), message.bodySize());
            // persistent, as vestrel publishes its results
            if (_settings.persistent) copy.setDeliveryMode(AMQP::persistent);
            _publisher->publish(_exchange, _key, copy, _settings.mandatory ? AMQP::mandatory : 0)
                .onAck([this, tag] {
                    _input->ack(tag);
                    if (++_acknowledged == _settings.messages) finish();
                })
                .onNack([this, tag] { _input->reject(tag, AMQP::requeue); })
                .onError([this](const char *message) { fail(std::string("relaying: ") + message); });
        });
    }

    void finish()
    {
        if (_settings.relay) relayed.finish(_settings.messages);
        finished = true;
        _connection.close();
    }

    void fail(const std::string &message)
    {
        // the channels report the orderly close at the end too
        if (finished) return;
        if (failure.empty()) failure = message;
        _connection.close(true);
    }

    struct ev_loop *_loop;
    const Settings &_settings;
    AMQP::TcpConnection _connection;
    ev_timer _pace;
    ev_timer _consumer;
    double _paceStart = 0;
    std::unique_ptr<AMQP::TcpChannel> _input, _output;
    std::unique_ptr<AMQP::Reliable<AMQP::Tagger>> _publisher;
    std::string _exchange, _key, _source, _payload;
    uint64_t _filled = 0, _confirmed = 0, _received = 0, _acknowledged = 0;
};

}

int main(int argc, char *argv[])
{
    return Bench::runMain(program, usage, [&] {
        Settings settings = parse(argc, argv);
        struct ev_loop *loop = ev_default_loop(0);
        Relay relay(loop, settings);
        ev_run(loop, 0);
        if (!relay.failure.empty()) throw std::runtime_error(relay.failure);
        if (!relay.finished) throw std::runtime_error("the connection ended before the run was complete");
        if (!settings.relay) {
            std::printf("filled: %llu messages\n", static_cast<unsigned long long>(settings.messages));
            return EXIT_SUCCESS;
        }
        const unsigned long long per = Bench::cpuPerMessages;
        std::printf("relay: %.0f msg/s, cpu: %.0f ms per %llu messages\n", relay.relayed.messagesPerSecond,
                    relay.relayed.cpuMilliseconds, per);
        std::printf("peak memory: %ld KiB\n", Bench::peakMemoryKiB());
        return EXIT_SUCCESS;
    });
}
