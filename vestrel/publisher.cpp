#include "vestrel/publisher.h"

#include <utility>

#include <ev.h>

#include "amqp/fields/delivery_mode.h"
#include "amqp/fields/envelope.h"
#include "browse/url/log_text.h"
#include "rabbit/application.h"
#include "vestrel/global_log.h"

namespace {

void warn(const std::string &text) { global::log.proxy(global::warning) << text << std::endl; }

}

Publisher::Publisher(Zorvane::Event::Loop *loop, AMQP::TcpConnection *connection, std::string exchange,
                     std::string delayedKey, std::string successKey, std::string failureKey, Failure failure)
    : _loop(loop), _connection(connection), _channel(connection), _mandatory(_channel),
      _reliable(std::make_unique<AMQP::Reliable<AMQP::Tagger>>(_channel)), _exchange(std::move(exchange)),
      _delayedKey(std::move(delayedKey)), _successKey(std::move(successKey)), _failureKey(std::move(failureKey)),
      _droppedResults(loop, "result", "dropped", warn),
      _returnedCopies(loop, "delayed copy", "their deliveries are requeued", warn), _failure(std::move(failure))
{
    _reliable->onError([this](const char *message) {
        // the channel is gone for good: without confirms no delivery can be settled any more
        if (_closing || _failed) return;
        _failed = true;
        // the channels fail before the connection reports: a failed connection is named as such
        global::log.proxy(global::critical)
            << (_connection->usable() ? "Publisher channel error: " : Zorvane::Rabbit::Application::connectionError)
            << Zorvane::Browse::LogText(message) << std::endl;
        if (_failure) _failure(message);
    });
}

Publisher::~Publisher()
{
    // what is still pending is lost: its deliveries are requeued while the members still stand
    _closing = true;
    _reliable.reset();
}

void Publisher::publish(const std::string &key, const AMQP::Envelope &envelope, Held held)
{
    // key is one of the members; the callback runs only while the reliable publisher, and so this object, lives
    _mandatory.publish(*_reliable, _exchange, key, envelope,
                       [this, held = std::move(held), &key](Zorvane::Rabbit::Mandatory::Outcome outcome) mutable {
                           settle(outcome, std::move(held), key);
                       });
}

void Publisher::settle(Zorvane::Rabbit::Mandatory::Outcome outcome, Held held, const std::string &key)
{
    using Outcome = Zorvane::Rabbit::Mandatory::Outcome;
    // a delayed copy holds its instruction, a result only the settlement
    bool copy = held.instruction != nullptr;
    if (outcome == Outcome::returned) {
        (copy ? _returnedCopies : _droppedResults).returned(_exchange, key);
        // a returned copy is the instruction itself: it is refused; a returned result is dropped
        if (copy) outcome = Outcome::refused;
    }
    if (outcome == Outcome::refused) {
        // one Warning per back-off tells the refusals, not one per publication
        if (_backoff) _backoff->refused();
        if (held.instruction) held.instruction->settlement()->requeue();
        if (held.settlement) held.settlement->requeue();
    } else if (_backoff) {
        _backoff->confirmed();
    }
    // letting go is the settlement: the source is acknowledged, or rejected when marked,
    // once its last holder (another publication, the instruction) is gone
}

void Publisher::result(const Zorvane::JSON::Value &value, bool success,
                       const std::shared_ptr<Instruction::Settlement> &settlement)
{
    const std::string &key = success ? _successKey : _failureKey;
    if (key.empty()) return;
    std::string text = value.json();
    AMQP::Envelope envelope(text.data(), text.size());
    envelope.setDeliveryMode(AMQP::persistent);
    // the pending publication holds the settlement; the confirm drops it with the callback
    publish(key, envelope, Held{nullptr, settlement});
    ++_results;
}

void Publisher::delay(const std::shared_ptr<Instruction> &instruction, int64_t seconds)
{
    std::string text = instruction->message().json();
    AMQP::Envelope envelope(text.data(), text.size());
    double due = ev_now(_loop->loop()) + static_cast<double>(seconds);
    envelope.setTimestamp(due > 0 ? static_cast<uint64_t>(due) : 0);
    envelope.setDeliveryMode(AMQP::persistent);
    publish(_delayedKey, envelope, Held{instruction, nullptr});
    ++_delayed;
}

void Publisher::exhausted(const std::shared_ptr<Instruction> &instruction)
{
    global::log.proxy(global::warning) << "Postponed call to: " << Zorvane::Browse::LogText(instruction->url())
                                       << " has no attempts left: published as a failure" << std::endl;
    result(instruction->message(), false, instruction->settlement());
}

AMQP::Deferred &Publisher::close()
{
    _closing = true;
    return _reliable->close();
}
