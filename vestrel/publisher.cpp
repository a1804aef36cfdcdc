#include "vestrel/publisher.h"

#include <utility>

#include <ev.h>

#include "browse/url/log_text.h"
#include "rabbit/application.h"
#include "vestrel/global_log.h"

namespace {

void warn(const std::string &text) { global::log.proxy(global::warning) << text << std::endl; }

}

Publisher::Publisher(Zorvane::Event::Loop *loop, AMQP::TcpConnection *connection, std::string exchange,
                     std::string delayedKey, std::string successKey, std::string failureKey, Failure failure)
    : _loop(loop), _connection(connection), _channel(connection),
      _publisher(std::make_unique<Zorvane::Rabbit::MandatoryPublisher>(_channel)), _exchange(std::move(exchange)),
      _delayedKey(std::move(delayedKey)), _successKey(std::move(successKey)), _failureKey(std::move(failureKey)),
      _droppedResults(loop, "result", "dropped", warn),
      _returnedCopies(loop, "delayed copy", "published again after a back-off", warn), _failure(std::move(failure))
{
    _publisher->onError([this](const char *message) {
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
    _publisher.reset();
}

Zorvane::Rabbit::MandatoryPublisher::Settle Publisher::settling(const std::string &key, Held held, size_t size)
{
    // key is one of the members; the callback runs only while the reliable publisher, and so this object, lives
    return [this, held = std::move(held), &key, size](Zorvane::Rabbit::MandatoryPublisher::Outcome outcome) mutable {
        if (outcome == Zorvane::Rabbit::MandatoryPublisher::Outcome::tooLarge) tooLarge(held, size);
        settle(outcome, std::move(held), key);
    };
}

bool Publisher::publish(const std::string &key, std::string_view text, uint64_t timestamp, Held held,
                        std::shared_ptr<const void> owner)
{
    return _publisher->publish(_exchange, key, text, settling(key, std::move(held), text.size()), timestamp,
                               std::move(owner));
}

bool Publisher::publish(const std::string &key, const std::shared_ptr<const PublishedText> &text, uint64_t timestamp,
                        Held held)
{
    // its pieces written where they lie, the text and its small middle kept by the text's owner alone
    return _publisher->publish(_exchange, key, text->pieces(), text,
                               settling(key, std::move(held), static_cast<size_t>(text->size())), timestamp);
}

void Publisher::tooLarge(const Held &held, size_t size)
{
    // the call was made, only its record is too large: the delivery is acknowledged as the holders go
    global::log.proxy(global::warning) << "Unable to publish " << (held.instruction ? "a retry copy" : "a result")
                                       << ": its " << size << " bytes are more than RabbitMQ takes ("
                                       << Zorvane::Rabbit::MandatoryPublisher::largestMessage << "), it is dropped"
                                       << std::endl;
}

void Publisher::settle(Zorvane::Rabbit::MandatoryPublisher::Outcome outcome, Held held, const std::string &key)
{
    using Outcome = Zorvane::Rabbit::MandatoryPublisher::Outcome;
    // a delayed copy holds its instruction, a result only the settlement
    bool copy = held.instruction != nullptr;
    if (outcome == Outcome::returned) {
        (copy ? _returnedCopies : _droppedResults).returned(_exchange, key);
        // a returned result is dropped; a returned copy waits for the back-off with the attempt it carries
        if (copy) {
            if (_backoff) _backoff->refused();
            return retry(held.instruction, held.seconds);
        }
        // the result was routed as its key is bound, to nothing: no reason to hold anything back
        if (_backoff) _backoff->confirmed();
    }
    // the back-off heard of it from the publisher: one Warning per back-off tells the refusals
    if (outcome == Outcome::refused) {
        // refused before it was sent, RabbitMQ never had it: the line names why
        // (the publisher may be going: what it held settles as it goes)
        if (const char *reason = _publisher ? _publisher->refusal() : nullptr)
            warn(std::string("Unable to publish ") + (copy ? "a retry copy" : "a result") + ": " + reason +
                 "; its delivery is requeued");
        if (held.instruction) held.instruction->settlement()->requeue();
        if (held.settlement) held.settlement->requeue();
    }
    // letting go is the settlement: the source is acknowledged, or rejected when marked,
    // once its last holder (another publication, the instruction) is gone; one too large is dropped
}

void Publisher::result(const std::shared_ptr<const PublishedText> &text, bool success,
                       const std::shared_ptr<Instruction::Settlement> &settlement)
{
    const std::string &key = success ? _successKey : _failureKey;
    if (key.empty()) return;
    // the pending publication holds the settlement; the confirm drops it with the callback
    if (publish(key, text, 0, Held{nullptr, settlement})) ++_results;
}

bool Publisher::unread(std::string_view body, const std::shared_ptr<Instruction::Settlement> &settlement,
                       std::shared_ptr<const void> owner)
{
    if (_failureKey.empty()) return false;
    if (publish(_failureKey, body, 0, Held{nullptr, settlement}, std::move(owner))) ++_results;
    return true;
}

void Publisher::delay(const std::shared_ptr<Instruction> &instruction, int64_t seconds)
{
    if (publishCopy(instruction, seconds)) ++_delayed;
}

bool Publisher::publishCopy(const std::shared_ptr<Instruction> &instruction, int64_t seconds)
{
    double due = ev_now(_loop->loop()) + static_cast<double>(seconds);
    // written from what the read made of it: its values are not built again, nor its text copied; the
    // text alone is shared with the publication, which writes it where it lies
    // one too large is no retry: the instruction ends with this attempt, and its result is told the same way
    return publish(_delayedKey, instruction->published(), due > 0 ? static_cast<uint64_t>(due) : 0,
                   Held{instruction, nullptr, seconds});
}

void Publisher::retry(const std::shared_ptr<Instruction> &instruction, int64_t seconds)
{
    // requeued, the delivery would come back without the attempt its copy carries, and be called again:
    // held instead, it keeps the attempt, as many at a time as the prefetch lets in
    if (!_backoff || _backoff->stopped() || _closing || _failed) return instruction->settlement()->requeue();
    _backoff->hold([this, alive = _alive, instruction, seconds] {
        // a stop releases what is held at once: it ends with the delivery back in its queue, not a new copy
        if (!alive.valid() || _backoff->stopped() || _closing || _failed) instruction->settlement()->requeue();
        else publishCopy(instruction, seconds);
    });
}

void Publisher::exhausted(const std::shared_ptr<Instruction> &instruction)
{
    // nothing is made for a key that publishes nothing, nor said to be published
    const char *fate =
        _failureKey.empty() ? ", and failure-routingkey is empty: no failure is published" : ": published as a failure";
    global::log.proxy(global::warning) << "Postponed call to: " << Zorvane::Browse::LogText(instruction->url())
                                       << " has no attempts left" << fate << std::endl;
    if (_failureKey.empty()) return;
    result(instruction->published(), false, instruction->settlement());
}

AMQP::Deferred &Publisher::close()
{
    _closing = true;
    return _publisher->close();
}
