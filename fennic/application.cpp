#include "fennic/application.h"

#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "amqp/fields/message.h"
#include "event/loop.h"
#include "fennic/message.h"
#include "fennic/options.h"
#include "metrics/metric_writer.h"
#include "rabbit/endpoint.h"

namespace {

constexpr uint64_t largestPort = 65535;

// the text read between two trims of the heap: its values take up to some 70 times as much
constexpr size_t trimAfter = size_t(1) << 20;

// the source to consume; an empty one consumes nothing and is refused
Zorvane::Rabbit::Endpoint source(const Options &options)
{
    const std::string &from = options.get("from");
    if (from.empty()) throw std::runtime_error("no source to consume: the option from is empty");
    return Zorvane::Rabbit::Endpoint(from);
}

// a port beyond 16 bits is refused rather than wrapped onto another one
uint16_t listeningPort(const Options &options)
{
    uint64_t port = options.number("port");
    if (port > largestPort) throw std::runtime_error("failed to start webserver");
    return static_cast<uint16_t>(port);
}

}

Application::Application(const Options &options)
    : Zorvane::Rabbit::Application(AMQP::Address(options.get("address")), source(options), options.number("qos"),
                                   options.get("exchange")),
      _backoff(Zorvane::Event::MainLoop::instance(), [this](const std::string &text) { warn(text); }),
      _unrouted(Zorvane::Event::MainLoop::instance(), "forward", "their sources are requeued",
                [this](const std::string &text) { warn(text); }),
      _trim(Zorvane::Event::MainLoop::instance(), trimAfter), _publisher(consumer().channel()),
      _endpoint(options.get("endpoint")), _exchange(options.get("exchange")), _routingKey(options.get("routingkey")),
      _filters(WildcardPointer::list(options.get("filter"))),
      _webServer(Zorvane::Event::MainLoop::instance(), this, listeningPort(options)), _stopTimer(this, stopLimit)
{
    // The publisher took over the channel's one error callback; the consumer
    // must hear of the failure as well, and fennic then ends.
    _publisher.backoff(&_backoff);
    _publisher.onError([this](const char *message) {
        // nothing will be confirmed any more: what is held goes back (with the channel, to no effect) now
        _backoff.stop();
        Zorvane::Rabbit::Application::onError(&consumer(), message);
    });
}

void Application::onReceived(const AMQP::Message &message, unsigned long deliveryTag, bool)
{
    // once a stop began, what still comes goes back unread: a stop waits for no reading of a large
    // message, only for the forwards in flight (the cancel went out first, so it comes to another)
    if (consumer().stops() != 0) return consumer().reject(deliveryTag);
    try {
        forward(message, deliveryTag);
    } catch (const std::bad_alloc &) {
        outOfMemory(message, deliveryTag);
    }
    // its values are freed by now
    _trim.released(message.bodySize());
}

void Application::outOfMemory(const AMQP::Message &message, unsigned long deliveryTag)
{
    // The machine's state, not the message's fault: it comes again after a back-off of its own, which
    // the confirms of the others do not shorten. One that never fits is not read for ever: its queue's
    // dead-letter exchange keeps it, since forwarding it unfiltered would pass on what the filters remove.
    std::string_view body(message.body() ? message.body() : "", message.body() ? message.bodySize() : 0);
    bool held = true;
    try {
        held = _backoff.hold(body, [this, deliveryTag] { consumer().reject(deliveryTag); });
    } catch (const std::bad_alloc &) {
        // not even its count could be kept: back at once
        return consumer().reject(deliveryTag);
    }
    if (!held) consumer().discard(deliveryTag);
    try {
        const std::string size = std::to_string(body.size());
        if (held)
            return warn("Unable to forward a message of " + size + " bytes: out of memory; its delivery is requeued");
        onError(("Unable to forward a message of " + size + " bytes: out of memory " +
                 std::to_string(Zorvane::Rabbit::RequeueBackoff::ownTries) +
                 " times; it is rejected without requeue (dead-lettered where its queue has a dead-letter exchange, "
                 "else dropped by RabbitMQ)")
                    .c_str());
    } catch (...) {}
}

void Application::forward(const AMQP::Message &message, unsigned long deliveryTag)
{
    std::optional<Message> wrapped;
    std::string_view text;
    try {
        wrapped.emplace(message.body(), message.bodySize(), _endpoint, _filters);
        text = wrapped->text();
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &error) {
        ++_errors;
        consumer().ack(deliveryTag);
        // the reader's reason and where it found the fault, on a line of its own as vestrel gives it
        if (auto *refused = dynamic_cast<const Message::Refused *>(&error); refused && refused->refusal)
            onError(refused->refusal.text().c_str());
        onError("Unable to parse JSON");
        return;
    }
    // persistent: a forwarded instruction survives a broker restart, as its source was acknowledged once it was
    // confirmed
    _publisher.publish(_exchange, _routingKey, text,
                       [this, deliveryTag, size = text.size()](Zorvane::Rabbit::MandatoryPublisher::Outcome outcome) {
                           if (outcome == Zorvane::Rabbit::MandatoryPublisher::Outcome::tooLarge)
                               return tooLarge(deliveryTag, size);
                           settle(outcome, deliveryTag);
                       });
}

void Application::tooLarge(unsigned long deliveryTag, size_t size)
{
    // it never will fit: dropped as a message that cannot be made a call instruction
    ++_errors;
    consumer().ack(deliveryTag);
    onError(("Unable to forward a message: its call instruction of " + std::to_string(size) +
             " bytes is larger than the largest message RabbitMQ takes (" +
             std::to_string(Zorvane::Rabbit::MandatoryPublisher::largestMessage) + " bytes)")
                .c_str());
}

void Application::settle(Zorvane::Rabbit::MandatoryPublisher::Outcome outcome, unsigned long deliveryTag)
{
    using Outcome = Zorvane::Rabbit::MandatoryPublisher::Outcome;
    // the back-off heard of a confirmed or a refused one from the publisher
    if (outcome == Outcome::confirmed) {
        ++_processed;
        consumer().ack(deliveryTag);
        return;
    }
    // nothing is bound to take it: the source stays, as for a refusal, and is counted as rejected; nothing was lost
    if (outcome == Outcome::returned) {
        _unrouted.returned(_exchange, _routingKey);
        _backoff.refused();
    } else {
        ++_lost;
    }
    // rejected now it would come straight back to the same full queue
    _backoff.hold([this, deliveryTag] { consumer().reject(deliveryTag); });
}

void Application::onExit(int signal, unsigned long count)
{
    // the first stop request starts the clock; repeated ones do not move it
    if (consumer().stops() == 0) _stopTimer.start(Zorvane::Event::MainLoop::instance()->loop());
    // the cancel goes out before the rejections: what they requeue is not
    // delivered to this consumer again
    Zorvane::Rabbit::Application::onExit(signal, count);
    _backoff.stop();
}

void Application::onExpired()
{
    std::ostringstream text;
    text << "Stop did not end within " << stopLimit
         << " s, RabbitMQ takes nothing more from this connection: " << consumer().active()
         << " deliveries are left unacknowledged for RabbitMQ to deliver again";
    warn(text.str());
    // the forwards still waiting for their confirms are lost with the connection: their sources are
    // rejected then, which a dropped connection no longer sends, so the broker keeps them
    abandon();
}

void Application::onDetached(AMQP::TcpConnection *connection)
{
    _stopTimer.stop();
    Zorvane::Rabbit::Application::onDetached(connection);
}

void Application::warn(const std::string &text) { onError(("Warning: " + text).c_str()); }

void Application::onMetrics(const std::shared_ptr<MetricWriter> &writer)
{
    struct Metric
    {
        const char *name;
        bool gauge;
        const char *help;
        uint64_t value;
    };
    const Metric metrics[] = {
        {"unacked", true, "number of messages currently loaded in memory", consumer().active()},
        {"consumed", false, "number of message consumed from rabbitmq", consumer().consumed()},
        {"acked", false, "number of message acked to rabbitmq", consumer().acked()},
        {"rejected", false, "number of message rejected to rabbitmq", consumer().rejected()},
        {"processed", false, "number of messages processsed / forwarded to vestrel", _processed},
        {"lost", false, "number of messages lost", _lost},
        {"errors", false, "number of parse errors", _errors},
    };
    for (const auto &metric : metrics) {
        writer->help(metric.name, metric.help);
        if (metric.gauge) writer->gauge(metric.name, metric.value);
        else writer->counter(metric.name, metric.value);
    }
}
