/**
 *  Times a service from outside, by the queues it works on: how long from
 *  the moment the source queue's ready count first drops below N (the
 *  service began to consume) until the target queue holds N messages (the
 *  last result was confirmed). Start it before the service.
 *
 *      vestrel_watch --address URL --messages N --source QUEUE --target QUEUE
 *                    [--interval MS] [--limit SECONDS]
 *
 *  Asks the broker for both counts (passive declare) every interval
 *  (default 5 ms) and prints, when the target is full:
 *
 *      <X> msg/s in <S> s
 *
 *  Exits 1 with a line on stderr when the limit (default 600 s) passes
 *  first or the broker fails, 2 for bad options.
 */
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <ev.h>

#include "../amqp/throughput.h"
#include "amqp/transport/libev_handler.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "program.h"

namespace {

constexpr const char *program = "vestrel_watch";
constexpr const char *usage = "--address URL --messages N --source QUEUE --target QUEUE [--interval MS] "
                              "[--limit SECONDS]";
constexpr uint64_t defaultInterval = 5;
constexpr uint64_t defaultLimit = 600;
constexpr uint64_t maximumSeconds = 86400;

struct Settings
{
    std::string address = "amqp://guest:guest@127.0.0.1:5672/";
    uint64_t messages = 0;
    std::string source, target;
    uint64_t interval = defaultInterval;
    uint64_t limit = defaultLimit;
};

Settings parse(int argc, char *argv[])
{
    Settings settings;
    Bench::eachOption(argc, argv, [&settings](const std::string &name, const char *value) {
        if (name == "--address") settings.address = value;
        else if (name == "--messages") settings.messages = Bench::parseCount("--messages", value, 1, UINT32_MAX);
        else if (name == "--source") settings.source = value;
        else if (name == "--target") settings.target = value;
        else if (name == "--interval") settings.interval = Bench::parseCount("--interval", value, 1, 1000);
        else if (name == "--limit") settings.limit = Bench::parseCount("--limit", value, 1, maximumSeconds);
        else throw Bench::UsageError("unknown option " + name);
    });
    if (settings.messages == 0 || settings.source.empty() || settings.target.empty())
        throw Bench::UsageError("--messages, --source and --target are needed");
    return settings;
}

/**
 *  The watch on one connection and channel, with a one-shot timer between
 *  two rounds of questions. Owns them; the loop is not owned.
 */
class Watch : public AMQP::LibEvHandler
{
public:
    Watch(struct ev_loop *loop, const Settings &settings)
        : LibEvHandler(loop), _loop(loop), _settings(settings), _connection(this, AMQP::Address(settings.address))
    {
        ev_timer_init(&_timer, tick, 0, 0);
        _timer.data = this;
        _deadline = Bench::Clock::now() + std::chrono::seconds(settings.limit);
    }
    ~Watch() override { ev_timer_stop(_loop, &_timer); }

    std::string failure;
    bool finished = false;
    double seconds = 0;

private:
    static void tick(struct ev_loop *, ev_timer *timer, int) { static_cast<Watch *>(timer->data)->ask(); }

    void onReady(AMQP::TcpConnection *) override
    {
        _channel = std::make_unique<AMQP::TcpChannel>(&_connection);
        _channel->onError([this](const char *message) { fail(std::string("channel: ") + message); });
        ask();
    }

    void onError(AMQP::TcpConnection *, const char *message) override { fail(message); }

    void ask()
    {
        if (Bench::Clock::now() > _deadline) return fail("the time limit passed before the target was full");
        _channel->declareQueue(_settings.source, AMQP::passive)
            .onSuccess([this](const std::string &, uint32_t source, uint32_t) {
                if (source < _settings.messages && !_started) {
                    _started = true;
                    _start = Bench::Clock::now();
                }
                _channel->declareQueue(_settings.target, AMQP::passive)
                    .onSuccess([this](const std::string &, uint32_t target, uint32_t) { judge(target); });
            });
    }

    void judge(uint32_t target)
    {
        if (_started && target >= _settings.messages) {
            seconds = std::chrono::duration<double>(Bench::Clock::now() - _start).count();
            finished = true;
            _connection.close();
            return;
        }
        ev_timer_set(&_timer, double(_settings.interval) / 1000, 0);
        ev_timer_start(_loop, &_timer);
    }

    void fail(const std::string &message)
    {
        // the channel reports the orderly close at the end too
        if (finished) return;
        if (failure.empty()) failure = message;
        _connection.close(true);
    }

    struct ev_loop *_loop;
    const Settings &_settings;
    AMQP::TcpConnection _connection;
    std::unique_ptr<AMQP::TcpChannel> _channel;
    ev_timer _timer;
    bool _started = false;
    Bench::Clock::time_point _start, _deadline;
};

}

int main(int argc, char *argv[])
{
    return Bench::runMain(program, usage, [&] {
        Settings settings = parse(argc, argv);
        struct ev_loop *loop = ev_default_loop(0);
        Watch watch(loop, settings);
        ev_run(loop, 0);
        if (!watch.failure.empty()) throw std::runtime_error(watch.failure);
        if (!watch.finished) throw std::runtime_error("the connection ended before the target was full");
        std::printf("%.0f msg/s in %.3f s\n", watch.seconds > 0 ? settings.messages / watch.seconds : 0, watch.seconds);
        return EXIT_SUCCESS;
    });
}
