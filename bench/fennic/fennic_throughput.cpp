/**
 *  fennic's forwarding rate beside the ceiling of the AMQP client doing the
 *  same broker work without fennic:
 *
 *      fennic_throughput --address URL --messages N --size S --window W --prefetch P
 *
 *  In each round the target queue is emptied and a source queue filled with
 *  N JSON messages of about S bytes (publisher confirms, at most W
 *  unconfirmed); then one contender moves them to the target, from consume
 *  to confirmed forward and acknowledgement:
 *
 *      relay:  consume, publish the body on the same channel with confirms,
 *              acknowledge on the confirm (the client's ceiling), in this
 *              program's process
 *      fennic: the fennic program in a process of its own, prefetch P, one
 *              filter, the bodies parsed, filtered and wrapped; done when
 *              the target holds N messages
 *
 *  The queues are durable and both publish persistent messages, as fennic
 *  does in a deployment. Rounds run in pairs of alternating order
 *  (BENCH_PAIRS, 3 by default); each pair is printed with the load, then
 *  the median ratio fennic/relay and its range for the rate and the CPU
 *  time per 100,000 messages, fennic's peak memory (VmHWM of its process)
 *  and the JSON work of one message alone. With BENCH_BASE_FENNIC naming
 *  another fennic program (an older build's), that program takes the
 *  relay's place in each pair, so the ratios are this build's over it. The
 *  queues are deleted at the end. Any failure prints one line and exits 1
 *  (2 for bad options).
 */
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <ev.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../amqp/throughput.h"
#include "../amqp/unconfirmed.h"
#include "../support/pairs.h"
#include "../support/process.h"
#include "amqp/channel/deferred_consumer.h"
#include "amqp/channel/deferred_delete.h"
#include "amqp/channel/deferred_queue.h"
#include "amqp/channel/flags.h"
#include "amqp/channel/reliable.h"
#include "amqp/fields/delivery_mode.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/transport/libev_handler.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "browse/url/url.h"
#include "event/loop.h"
#include "fennic/message.h"

namespace {

constexpr double pollSeconds = 0.005;
constexpr double limitSeconds = 600;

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

    // the messages the queue holds
    uint64_t count(const std::string &name)
    {
        bool done = false;
        uint64_t messages = 0;
        _channel.declareQueue(name, AMQP::passive)
            .onSuccess([&](const std::string &, uint32_t count, uint32_t) { messages = count; })
            .onFinalize([&] { done = true; });
        wait(done, "count");
        return messages;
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
                copy.setDeliveryMode(AMQP::persistent);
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
    double messagesPerSecond = 0;
    double cpuMilliseconds = 0;
    size_t quarterKiB = 0;
    size_t endKiB = 0;
    size_t peakKiB = 0;
};

// the fennic program in a process of its own between the queues, until the
// target holds N messages; its rate, CPU time and memory from /proc
FennicRun fennic(Broker &broker, const Bench::Settings &settings, const std::string &source, const std::string &target,
                 const char *program)
{
    const std::string prefetch = std::to_string(settings.prefetch);
    std::vector<const char *> arguments = {program,
                                           "--config-file",
                                           "/dev/null",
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
    const auto started = Bench::Clock::now();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start fennic");
    if (child == 0) {
        execv(program, const_cast<char *const *>(arguments.data()));
        _exit(127);
    }
    FennicRun run;
    const auto deadline = started + std::chrono::duration<double>(limitSeconds);
    uint64_t forwarded = 0;
    while (forwarded < settings.messages) {
        if (Bench::Clock::now() > deadline || waitpid(child, nullptr, WNOHANG) != 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            throw std::runtime_error("fennic ended or stalled before it forwarded every message");
        }
        // the broker's count lags a little behind fennic's confirms: the
        // figures are the same for every run
        forwarded = broker.count(target);
        if (run.quarterKiB == 0 && forwarded >= settings.messages / 4)
            run.quarterKiB = Bench::processStatusKiB(child, "VmRSS");
        if (forwarded < settings.messages) usleep(static_cast<useconds_t>(pollSeconds * 1e6));
    }
    run.messagesPerSecond = Bench::rate(settings.messages, Bench::Clock::now() - started);
    run.cpuMilliseconds = Bench::processCpuSeconds(child) * 1000 * Bench::cpuPerMessages / settings.messages;
    run.endKiB = Bench::processStatusKiB(child, "VmRSS");
    run.peakKiB = Bench::processStatusKiB(child, "VmHWM");
    // the orderly stop, as an operator would start it
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("fennic did not stop cleanly");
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

// one round: the target emptied, the source filled, then the contender: the
// relay, this build's fennic or, given as base, another fennic program
std::vector<double> round(Broker &broker, const Bench::Settings &settings, const std::string &source,
                          const std::string &target, bool relay, const char *base = nullptr)
{
    broker.remove(target);
    broker.declare(target);
    broker.fill(source, body(settings.size));
    if (relay) {
        const Bench::Phase phase = broker.relay(source, target);
        std::printf("relay: %.0f msg/s, cpu: %.0f ms per %llu messages\n", phase.messagesPerSecond,
                    phase.cpuMilliseconds, static_cast<unsigned long long>(Bench::cpuPerMessages));
        return {phase.messagesPerSecond, phase.cpuMilliseconds};
    }
    const FennicRun run = fennic(broker, settings, source, target, base ? base : FENNIC_PROGRAM);
    std::printf("%s: %.0f msg/s, cpu: %.0f ms per %llu messages, memory %zu KiB at a quarter, %zu KiB at the "
                "end, peak %zu KiB\n",
                base ? "base" : "fennic", run.messagesPerSecond, run.cpuMilliseconds,
                static_cast<unsigned long long>(Bench::cpuPerMessages), run.quarterKiB, run.endKiB, run.peakKiB);
    return {run.messagesPerSecond, run.cpuMilliseconds, static_cast<double>(run.peakKiB)};
}

void measure(const Bench::Settings &settings)
{
    Broker broker(settings);
    const std::string suffix = std::to_string(getpid());
    const std::string source = broker.declare("fennic-bench-source-" + suffix);
    const std::string target = broker.declare("fennic-bench-target-" + suffix);
    const char *pairs = std::getenv("BENCH_PAIRS");
    const char *base = std::getenv("BENCH_BASE_FENNIC");
    try {
        std::vector<double> peaks;
        Bench::runPairs(
            pairs ? std::atoi(pairs) : 3, {"msg/s", "cpu ms per 100000"},
            [&] {
                std::vector<double> figures = round(broker, settings, source, target, false);
                peaks.push_back(figures[2]);
                return figures;
            },
            [&] {
                if (base && *base) return round(broker, settings, source, target, false, base);
                return round(broker, settings, source, target, true);
            });
        auto [low, high] = std::minmax_element(peaks.begin(), peaks.end());
        std::printf("fennic peak memory (VmHWM of its process): %.0f to %.0f KiB\n", *low, *high);
        std::printf("the bench's own peak memory (filling, relaying): %ld KiB\n", Bench::peakMemoryKiB());
        std::printf("fennic JSON work alone: %.2f us per message\n",
                    messageMicroseconds(settings, body(settings.size)));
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
