#include "fennic/application.h"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "amqp/fields/delivery_mode.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "event/loop.h"
#include "fennic/message.h"
#include "fennic/options.h"
#include "metrics/metric_writer.h"
#include "rabbit/endpoint.h"

namespace {

constexpr uint64_t largestPort = 65535;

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
      _publisher(consumer().channel()), _endpoint(options.get("endpoint")), _exchange(options.get("exchange")),
      _routingKey(options.get("routingkey")), _filters(WildcardPointer::list(options.get("filter"))),
      _webServer(Zorvane::Event::MainLoop::instance(), this, listeningPort(options)), _stopTimer(this, stopLimit)
{
    // The publisher took over the channel's one error callback; the consumer
    // must hear of the failure as well, and fennic then ends.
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
    std::optional<Message> wrapped;
    std::string_view text;
    try {
        wrapped.emplace(message.body(), message.bodySize(), _endpoint, _filters);
        text = wrapped->text();
    } catch (const std::exception &error) {
        ++_errors;
        consumer().ack(deliveryTag);
        // the reader's reason and where it found the fault, on a line of its own as vestrel gives it
        if (auto *refused = dynamic_cast<const Message::Refused *>(&error); refused && refused->refusal)
            onError(refused->refusal.text().c_str());
        onError("Unable to parse JSON");
        return;
    }
    constexpr size_t largest = Zorvane::Rabbit::MandatoryPublisher::largestMessage;
    if (text.size() > largest) {
        ++_errors;
        consumer().ack(deliveryTag);
        onError(("Unable to forward a message: its call instruction of " + std::to_string(text.size()) +
                 " bytes is larger than the largest message RabbitMQ takes (" + std::to_string(largest) + " bytes)")
                    .c_str());
        return;
    }
    AMQP::Envelope envelope(text.data(), text.size());
    // stored to disk by the broker: a forwarded instruction survives a broker
    // restart, as its source was acknowledged once it was confirmed
    envelope.setDeliveryMode(AMQP::persistent);
    _publisher.publish(
        _exchange, _routingKey, envelope,
        [this, deliveryTag](Zorvane::Rabbit::MandatoryPublisher::Outcome outcome) { settle(outcome, deliveryTag); });
}

void Application::settle(Zorvane::Rabbit::MandatoryPublisher::Outcome outcome, unsigned long deliveryTag)
{
    using Outcome = Zorvane::Rabbit::MandatoryPublisher::Outcome;
    if (outcome == Outcome::confirmed) {
        ++_processed;
        _backoff.confirmed();
        consumer().ack(deliveryTag);
        return;
    }
    // nothing is bound to take it: the source stays, as for a refusal, and is counted as rejected; nothing was lost
    if (outcome == Outcome::returned) _unrouted.returned(_exchange, _routingKey);
    else ++_lost;
    _backoff.refused();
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
