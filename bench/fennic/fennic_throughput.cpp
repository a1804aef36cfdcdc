/**
 *  fennic's forwarding rate beside the ceiling of the AMQP client doing the
 *  same broker work without fennic:
 *
 *      fennic_throughput --address URL --messages N --size S --window W --prefetch P
 *
 *  Fills a source queue with N JSON messages of about S bytes (publisher
 *  confirms, at most W unconfirmed), then twice moves them to a target
 *  queue, from consume to confirmed forward and acknowledgement:
 *
 *  The queues are durable and both publish persistent messages, as fennic
 *  does in a deployment.
 *
 *      relay:  consume, publish the body on the same channel with confirms,
 *              acknowledge on the confirm (the client's ceiling)
 *      fennic: the fennic Application in this process, prefetch P, one
 *              filter, the bodies parsed, filtered and wrapped
 *
 *  and prints
 *
 *      relay: <X> msg/s, cpu: <C> ms per 100000 messages
 *      fennic: <Y> msg/s (<R>% of the relay), cpu: <D> ms per 100000 messages
 *      fennic memory: <A> KiB at a quarter, <B> KiB at the end
 *      fennic JSON work alone: <U> us per message
 *
 *  The queues are deleted at the end. Any failure prints one line and exits
 *  1 (2 for bad options).
 */
#include <csignal>
#include <cstdio>
#include <ev.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>
#include "../amqp/throughput.h"
#include "../amqp/unconfirmed.h"
#include "amqp/deferred_consumer.h"
#include "amqp/deferred_delete.h"
#include "amqp/deferred_queue.h"
#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/libev_handler.h"
#include "amqp/message.h"
#include "amqp/reliable.h"
#include "amqp/tcp_channel.h"
#include "amqp/tcp_connection.h"
#include "event/loop.h"
#include "browse/url.h"
#include "fennic/application.h"
#include "fennic/message.h"
#include "fennic/options.h"

namespace {

constexpr double pollSeconds = 0.005;
constexpr double limitSeconds = 600;
// the delivery mode of a message the broker stores to disk
constexpr uint8_t persistent = 2;

struct ev_loop *loop() { return Zorvane::Event::MainLoop::instance()->loop(); }

// runs the main loop until the condition holds
void runUntil(const std::function<bool()> &done, const char *what)
{
    const auto deadline = Bench::Clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done()) {
        if (Bench::Clock::now() > deadline) throw std::runtime_error(std::string("timed out: ") + what);
        ev_run(loop(), EVRUN_ONCE);
    }
}

size_t residentKiB()
{
    FILE *status = fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    size_t result = 0;
    while (fgets(line, sizeof(line), status)) {
        if (sscanf(line, "VmRSS: %zu", &result) == 1) break;
    }
    fclose(status);
    return result;
}

// a JSON object of about the size, with a member the filter removes
std::string body(uint64_t size)
{
    std::string text = R"({"secret":"s","id":1,"text":")";
    while (text.size() + 2 < size) text.push_back('x');
    return text + "\"}";
}

/**
 *  The bench's own connection on the main loop: declares, fills and removes
 *  the queues, and runs the relay.
 */
class Broker : public AMQP::LibEvHandler
{
public:
    explicit Broker(const Bench::Settings &settings)
        : LibEvHandler(loop()), _settings(settings), _connection(this, AMQP::Address(settings.address)),
          _channel(&_connection)
    {
        _channel.onError([this](const char *message) { _failure = std::string("channel: ") + message; });
    }

    std::string declare(const std::string &name)
    {
        bool done = false;
        // durable, as a deployment's queues are: the persistent messages are stored
        _channel.declareQueue(name, AMQP::durable).onFinalize([&] { done = true; });
        wait(done, "declare");
        return name;
    }

    void remove(const std::string &name)
    {
        bool done = false;
        _channel.removeQueue(name).onFinalize([&] { done = true; });
        wait(done, "remove");
    }

    // publishes the body N times to the queue, at most the window unconfirmed
    void fill(const std::string &queue, const std::string &text)
    {
        AMQP::Reliable<AMQP::Tagger> publisher(_channel);
        uint64_t sent = 0, settled = 0, refused = 0;
        const AMQP::Envelope envelope(text.data(), text.size());
        auto more = [&] {
            while (sent < _settings.messages && sent - settled < _settings.window) {
                ++sent;
                publisher.publish("", queue, envelope).onAck([&] { ++settled; }).onLost([&] {
                    ++settled;
                    ++refused;
                });
            }
            return settled == _settings.messages;
        };
        runUntil([&] { return !_failure.empty() || more(); }, "fill");
        check();
        if (refused > 0) throw std::runtime_error("the broker refused " + std::to_string(refused) + " messages");
    }

    // moves N messages from source to target as fennic does, without fennic
    Bench::Phase relay(const std::string &source, const std::string &target)
    {
        AMQP::TcpChannel channel(&_connection);
        channel.setQos(static_cast<uint16_t>(_settings.prefetch));
        AMQP::Reliable<AMQP::Tagger> publisher(channel);
        uint64_t acknowledged = 0;
        std::string tag;
        Bench::Phase phase;
        phase.start();
        channel.consume(source)
            .onSuccess([&](const std::string &consumerTag) { tag = consumerTag; })
            .onReceived([&](const AMQP::Message &message, uint64_t deliveryTag, bool) {
                AMQP::Envelope copy(message.body(), message.bodySize());
                // persistent, as fennic publishes
                copy.setDeliveryMode(persistent);
                publisher.publish("", target, copy)
                    .onAck([&, deliveryTag] {
                        channel.ack(deliveryTag);
                        ++acknowledged;
                    })
                    .onLost([&, deliveryTag] { channel.reject(deliveryTag, AMQP::requeue); });
            });
        runUntil([&] { return !_failure.empty() || acknowledged == _settings.messages; }, "relay");
        phase.finish(_settings.messages);
        check();
        bool cancelled = false;
        channel.cancel(tag).onFinalize([&] { cancelled = true; });
        wait(cancelled, "cancel");
        return phase;
    }

    void close()
    {
        _connection.close();
        runUntil([&] { return _detached; }, "close");
    }

private:
    void onError(AMQP::TcpConnection *, const char *message) override { _failure = message; }
    void onDetached(AMQP::TcpConnection *connection) override
    {
        LibEvHandler::onDetached(connection);
        _detached = true;
    }

    void wait(bool &done, const char *what)
    {
        runUntil([&] { return done || !_failure.empty(); }, what);
        check();
    }

    void check()
    {
        if (!_failure.empty()) throw std::runtime_error(_failure);
    }

    const Bench::Settings &_settings;
    AMQP::TcpConnection _connection;
    AMQP::TcpChannel _channel;
    std::string _failure;
    bool _detached = false;
};

struct FennicRun
{
    Bench::Phase phase;
    size_t quarterKiB = 0;
    size_t endKiB = 0;
};

// the fennic Application between the queues until it forwarded N messages
FennicRun fennic(const Bench::Settings &settings, const std::string &source, const std::string &target)
{
    const std::string prefetch = std::to_string(settings.prefetch);
    const std::string configuration = "/dev/null";
    std::vector<const char *> arguments = {"fennic",
                                           "--config-file",
                                           configuration.c_str(),
                                           "--address",
                                           settings.address.c_str(),
                                           "--from",
                                           source.c_str(),
                                           "--routingkey",
                                           target.c_str(),
                                           "--endpoint",
                                           "http://127.0.0.1/hook",
                                           "--filter",
                                           "/secret",
                                           "--qos",
                                           prefetch.c_str(),
                                           "--port",
                                           "0",
                                           nullptr};
    Options options(static_cast<int>(arguments.size() - 1), arguments.data());
    Application application(options);
    FennicRun run;
    struct Poll
    {
        ev_timer timer;
        Application *application;
        FennicRun *run;
        uint64_t messages;
    } poll{{}, &application, &run, settings.messages};
    ev_timer_init(
        &poll.timer,
        [](struct ev_loop *loop, ev_timer *timer, int) {
            auto *poll = reinterpret_cast<Poll *>(timer);
            const uint64_t processed = poll->application->processed();
            if (poll->run->quarterKiB == 0 && processed >= poll->messages / 4) poll->run->quarterKiB = residentKiB();
            if (processed < poll->messages) return;
            poll->run->phase.finish(poll->messages);
            poll->run->endKiB = residentKiB();
            ev_timer_stop(loop, timer);
            // the orderly stop, as an operator would start it
            kill(getpid(), SIGTERM);
        },
        pollSeconds, pollSeconds);
    ev_timer_start(loop(), &poll.timer);
    ev_unref(loop());
    run.phase.start();
    const int status = application.run();
    if (ev_is_active(&poll.timer)) {
        ev_ref(loop());
        ev_timer_stop(loop(), &poll.timer);
    }
    if (status != 0 || run.endKiB == 0) throw std::runtime_error("fennic ended before it forwarded every message");
    if (application.errors() + application.lost() > 0) throw std::runtime_error("fennic lost or refused messages");
    return run;
}

// the JSON work of one delivery alone: parse, filter, wrap, write
double messageMicroseconds(const Bench::Settings &settings, const std::string &text)
{
    const Zorvane::Browse::Url endpoint(std::string("http://127.0.0.1/hook"));
    const auto filters = WildcardPointer::list("/secret");
    size_t written = 0;
    const auto started = Bench::Clock::now();
    for (uint64_t i = 0; i < settings.messages; ++i) {
        written += Message(text.data(), text.size(), endpoint, filters).text().size();
    }
    const double seconds = std::chrono::duration<double>(Bench::Clock::now() - started).count();
    return written > 0 ? seconds * 1e6 / settings.messages : 0;
}

void measure(const Bench::Settings &settings)
{
    Broker broker(settings);
    const std::string suffix = std::to_string(getpid());
    const std::string source = broker.declare("fennic-bench-source-" + suffix);
    const std::string target = broker.declare("fennic-bench-target-" + suffix);
    try {
        const std::string text = body(settings.size);
        broker.fill(source, text);
        const Bench::Phase relay = broker.relay(source, target);
        // fennic starts with an empty target, as the relay did
        broker.remove(target);
        broker.declare(target);
        broker.fill(source, text);
        const FennicRun forwarded = fennic(settings, source, target);
        const unsigned long long per = Bench::cpuPerMessages;
        std::printf("relay: %.0f msg/s, cpu: %.0f ms per %llu messages\n", relay.messagesPerSecond,
                    relay.cpuMilliseconds, per);
        std::printf("fennic: %.0f msg/s (%.0f%% of the relay), cpu: %.0f ms per %llu messages\n",
                    forwarded.phase.messagesPerSecond,
                    relay.messagesPerSecond > 0 ? 100 * forwarded.phase.messagesPerSecond / relay.messagesPerSecond : 0,
                    forwarded.phase.cpuMilliseconds, per);
        std::printf("fennic memory: %zu KiB at a quarter, %zu KiB at the end\n", forwarded.quarterKiB,
                    forwarded.endKiB);
        std::printf("fennic JSON work alone: %.2f us per message\n", messageMicroseconds(settings, text));
    } catch (...) {
        broker.remove(source);
        broker.remove(target);
        throw;
    }
    broker.remove(source);
    broker.remove(target);
    broker.close();
}

}

int main(int argc, char *argv[]) { return Bench::runProgram(argc, argv, "fennic_throughput", measure); }
