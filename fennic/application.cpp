#include "fennic/application.h"

#include <new>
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

// a forward's text from which on it is freed on the reading thread: the pages of a megabyte take the
// kernel some 0.2 ms to take back, and a hand-over costs a wake of that thread and of the loop
constexpr size_t freeBeside = size_t(1) << 20;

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
      _trim(Zorvane::Event::MainLoop::instance(), &_worker, trimAfter),
      _ceiling(
          Zorvane::Rabbit::MemoryCeiling::processCeiling(), [this] { onFull(); }, [this] { onRoom(); }),
      _publisher(consumer().channel()), _endpoint(options.get("endpoint")), _exchange(options.get("exchange")),
      _routingKey(options.get("routingkey")), _filters(WildcardPointer::list(options.get("filter"))),
      _webServer(Zorvane::Event::MainLoop::instance(), this, listeningPort(options)), _stopTimer(this, stopLimit),
      _worker(Zorvane::Event::MainLoop::instance())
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

Application::~Application()
{
    _stop = true;
    // the claims that go with the application tell no consumer of room any more
    _closing = true;
}

void Application::onReceived(const AMQP::Message &message, unsigned long deliveryTag, bool redelivered)
{
    // once a stop began, what still comes goes back unread: a stop waits for no reading of a large
    // message, only for the forwards in flight (the cancel went out first, so it comes to another)
    if (consumer().stops() != 0) return consumer().reject(deliveryTag);
    // sent before the subscription was held off: back unread, for when there is room
    if (_ceiling.full()) return sendBack(deliveryTag);
    // a body of size 0 is empty: its bytes are not read up to some NUL that may not be there
    std::string_view body(message.body() ? message.body() : "", message.body() ? message.bodySize() : 0);
    const size_t cost = Zorvane::Rabbit::MemoryCeiling::cost(body.size());
    // over the ceiling by itself: it is read once nothing else is held, and none is taken before that
    if (_ceiling.lone(cost)) {
        warn("A message of " + std::to_string(body.size()) + " bytes is over the ceiling of " +
             std::to_string(_ceiling.ceiling()) + " bytes: no more are taken until it can be read alone");
        _draining = true;
        _ceiling.drain();
        return sendBack(deliveryTag);
    }
    if (!_ceiling.room(cost)) {
        _ceiling.block();
        return sendBack(deliveryTag);
    }
    read(body, message.shared(), deliveryTag, redelivered);
}

void Application::onUnheld(const AMQP::Message &message, unsigned long deliveryTag, const Delivery &delivery)
{
    // as one that was held: back unread during a stop, or while the subscription is held off
    if (consumer().stops() != 0) return consumer().reject(deliveryTag);
    if (_ceiling.full()) return sendBack(deliveryTag);
    // it claimed nothing: the others' holdings cannot explain a want of less than what it would claim
    const size_t size = message.bodySize();
    unfit(size, delivery, deliveryTag, _ceiling.aloneUnclaimed(Zorvane::Rabbit::MemoryCeiling::cost(size)));
}

void Application::sendBack(unsigned long deliveryTag)
{
    // a paused subscription brings it to no one until there is room; without one (an exchange's private
    // queue) it would come straight back, so it waits for the back-off
    if (consumer().paused() || consumer().stops() != 0) return consumer().reject(deliveryTag);
    _backoff.hold([this, deliveryTag] { consumer().reject(deliveryTag); });
}

void Application::read(std::string_view body, std::shared_ptr<const std::string> collected, unsigned long deliveryTag,
                       bool redelivered)
{
    // a small one is read at once when none waits before it: its read is bounded, and a hand-off costs more
    if (body.size() <= loopReadLimit && _reads == 0) return readHere(body, deliveryTag, redelivered);
    try {
        // claimed at once: the deliveries that wait to be read count as held
        Claim claim = _ceiling.claim(Zorvane::Rabbit::MemoryCeiling::cost(body.size()));
        auto reading = std::make_shared<Reading>();
        // a body collected from several frames is taken as it is, so a large one is never copied on the
        // loop; one that lives in its frame goes with this call and is copied
        reading->kept = collected ? std::move(collected) : std::make_shared<const std::string>(body);
        reading->size = body.size();
        reading->delivery.redelivered = redelivered;
        // a message of megabytes takes seconds to read, during which the loop reads its sockets on
        _worker.post([this, reading] { wrap(*reading); },
                     [this, reading, deliveryTag, claim] {
                         --_reads;
                         // its values are freed by now, on the reading thread
                         _trim.released(reading->size);
                         forward(*reading, deliveryTag, claim);
                     });
        ++_reads;
    } catch (const std::bad_alloc &) {
        // not even its copy could be made: what it claimed went with it
        outOfMemory(body.size(), Delivery{Zorvane::Rabbit::DeliveryTries::key(body), redelivered}, 0, deliveryTag);
    }
}

void Application::readHere(std::string_view body, unsigned long deliveryTag, bool redelivered)
{
    Claim claim;
    try {
        claim = _ceiling.claim(Zorvane::Rabbit::MemoryCeiling::cost(body.size()));
    } catch (const std::bad_alloc &) {
        // not even its claim could be made
        return outOfMemory(body.size(), Delivery{Zorvane::Rabbit::DeliveryTries::key(body), redelivered}, 0,
                           deliveryTag);
    }
    Reading reading;
    // read before this call returns: the delivery's bytes need no copy
    reading.seen = body;
    reading.size = body.size();
    reading.delivery.redelivered = redelivered;
    wrap(reading);
    forward(reading, deliveryTag, std::move(claim));
}

void Application::wrap(Reading &reading) const noexcept
{
    using Outcome = Reading::Outcome;
    if (_stop) {
        reading.outcome = Outcome::stopped;
        return;
    }
    // who it is should it come back: known by its body, with what the broker said of it
    const std::string_view body = reading.body();
    reading.delivery.body = Zorvane::Rabbit::DeliveryTries::key(body);
    try {
        // the message's values go here, on the thread that made them: only its text goes back
        Message wrapped(body.data(), body.size(), _endpoint, _filters, &_stop);
        reading.text = wrapped.take();
        reading.outcome = Outcome::wrapped;
    } catch (const std::bad_alloc &) {
        reading.outcome = Outcome::noMemory;
    } catch (const Message::Refused &refused) {
        reading.outcome = refused.refusal.is(Zorvane::JSON::Reader::stopped) ? Outcome::stopped : Outcome::refused;
        reading.refusal = refused.refusal;
    } catch (const std::exception &) {
        reading.outcome = Outcome::refused;
    }
    // freed here, on the thread that read it
    reading.kept.reset();
    reading.seen = {};
}

void Application::forward(Reading &reading, unsigned long deliveryTag, Claim claim)
{
    using Outcome = Reading::Outcome;
    // given up by a stop, or read while a stop began: back to its queue, as those that came after
    if (reading.outcome == Outcome::stopped || consumer().stops() != 0) return consumer().reject(deliveryTag);
    // judged with its claim still held: whether anything else was held beside it
    if (reading.outcome == Outcome::noMemory)
        return outOfMemory(reading.size, reading.delivery, claim->bytes(), deliveryTag);
    if (reading.outcome == Outcome::refused) {
        ++_errors;
        _backoff.forget(reading.delivery);
        consumer().ack(deliveryTag);
        // the reader's reason and where it found the fault, on a line of its own as vestrel gives it
        if (reading.refusal) onError(reading.refusal.text().c_str());
        onError("Unable to parse JSON");
        return;
    }
    // persistent: a forwarded instruction survives a broker restart, as its source was acknowledged once it was
    // confirmed; the claim is held until the broker answered for it
    const size_t size = reading.text.size();
    try {
        // the text alone goes with the publication: a large one is written from where it lies as the socket
        // drains, never framed into a copy on the loop (moved here, not copied)
        auto text = std::make_shared<const std::string>(std::move(reading.text));
        _publisher.publish(
            _exchange, _routingKey, *text,
            [this, deliveryTag, size, delivery = reading.delivery, claim,
             text](Zorvane::Rabbit::MandatoryPublisher::Outcome outcome) mutable {
                using Published = Zorvane::Rabbit::MandatoryPublisher::Outcome;
                letGo(std::move(text));
                if (outcome == Published::tooLarge || outcome == Published::confirmed) _backoff.forget(delivery);
                if (outcome == Published::tooLarge) return tooLarge(deliveryTag, size);
                settle(outcome, deliveryTag);
            },
            0, text);
    } catch (const std::bad_alloc &) {
        // refused whole before its first frame: the delivery is still ours to send back
        outOfMemory(reading.size, reading.delivery, claim->bytes(), deliveryTag);
    }
    // a text refused whole before it was moved goes here rather than with the claim
    std::string().swap(reading.text);
}

void Application::letGo(std::shared_ptr<const std::string> text)
{
    // a small one costs less to free than to hand over
    if (text->size() < freeBeside) return;
    // the publisher's own reference went with its answer: this is the last one
    try {
        _worker.post([text = std::move(text)] {}, [] {});
    } catch (const std::bad_alloc &) {
        // no room to hand it over: freed here after all
    }
}

void Application::unfit(size_t size, const Delivery &delivery, unsigned long deliveryTag, bool alone)
{
    // The machine's state, not the message's fault: it comes again after a back-off of its own, which
    // the confirms of the others do not shorten. One that never fits is not read for ever: its queue's
    // dead-letter exchange keeps it, since forwarding it unfiltered would pass on what the filters remove.
    // One that ran out beside others that held more is no verdict on itself: it waits its turn, uncounted.
    bool kept = true;
    try {
        kept = _backoff.hold(delivery, alone, [this, deliveryTag] { consumer().reject(deliveryTag); });
    } catch (const std::bad_alloc &) {
        // not even its count could be kept: back at once
        return consumer().reject(deliveryTag);
    }
    if (!kept) consumer().discard(deliveryTag);
    try {
        const std::string bytes = std::to_string(size);
        if (kept && alone)
            return warn("Unable to forward a message of " + bytes + " bytes: out of memory; its delivery is requeued");
        if (kept)
            return warn("Unable to forward a message of " + bytes +
                        " bytes: out of memory while others held memory; its delivery is requeued, uncounted");
        onError(("Unable to forward a message of " + bytes + " bytes: out of memory " +
                 std::to_string(Zorvane::Rabbit::RequeueBackoff::ownTries) +
                 " times; it is rejected without requeue (dead-lettered where its queue has a dead-letter exchange, "
                 "else dropped by RabbitMQ)")
                    .c_str());
    } catch (...) {}
}

void Application::onFull()
{
    if (_closing) return;
    // a lone message's Warning told why
    if (!_draining)
        warn("Messages held reach " + std::to_string(_ceiling.held()) + " of " + std::to_string(_ceiling.ceiling()) +
             " bytes: no more are taken until room frees");
    consumer().pause();
}

void Application::onRoom()
{
    // a stop subscribes nothing again, and at the end nothing is left to subscribe
    _draining = false;
    if (_closing || consumer().stops() != 0) return;
    consumer().resume();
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
        // refused before it was sent, RabbitMQ never had it: the line names why
        if (const char *reason = _publisher.refusal())
            warn(std::string("Unable to forward a message: its call instruction was not sent: ") + reason +
                 "; its delivery is requeued after a back-off");
    }
    // rejected now it would come straight back to the same full queue
    _backoff.hold([this, deliveryTag] { consumer().reject(deliveryTag); });
}

void Application::onExit(int signal, unsigned long count)
{
    // the first stop request starts the clock; repeated ones do not move it
    if (consumer().stops() == 0) bound();
    // the read under way gives up, and those not begun are not made: their deliveries go back
    _stop = true;
    // the cancel goes out before the rejections: what they requeue is not
    // delivered to this consumer again
    Zorvane::Rabbit::Application::onExit(signal, count);
    _backoff.stop();
}

void Application::bound()
{
    _unsent = connection().queued();
    // an expired timer's delay is spent: it is given again
    _stopTimer.delay(stopLimit);
    _stopTimer.start(Zorvane::Event::MainLoop::instance()->loop());
}

void Application::onExpired()
{
    // the broker still takes the bytes of the forwards published before the stop (none is published once it
    // began): the bound counts from when they have left, not from the request
    if (connection().queued() < _unsent) return bound();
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
