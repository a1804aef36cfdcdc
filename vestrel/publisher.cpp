#include "vestrel/publisher.h"
#include "amqp/envelope.h"
#include <ev.h>
#include <utility>

Publisher::Publisher(Zorvane::Event::Loop *loop, AMQP::TcpConnection *connection, std::string exchange,
                     std::string delayedKey, std::string successKey, std::string failureKey)
    : _loop(loop), _channel(connection), _reliable(_channel), _exchange(std::move(exchange)),
      _delayedKey(std::move(delayedKey)), _successKey(std::move(successKey)), _failureKey(std::move(failureKey))
{}

void Publisher::onError(Failed callback) { _reliable.onError(std::move(callback)); }

void Publisher::result(const Zorvane::JSON::Value &instruction, bool success, const Settled &settled)
{
    const std::string &key = success ? _successKey : _failureKey;
    if (key.empty()) {
        if (settled) settled(true);
        return;
    }
    std::string body = instruction.json();
    AMQP::Envelope envelope(body.data(), body.size());
    ++_results;
    auto &publication = _reliable.publish(_exchange, key, envelope, 0);
    if (!settled) return;
    // Exactly one of them runs: ack, or lost (after a nack, or with the
    // channel). The callback is let go once told, since a refused
    // publication keeps its result until a later event.
    auto holder = std::make_shared<Settled>(settled);
    auto once = [holder](bool confirmed) {
        if (!*holder) return;
        Settled call = std::exchange(*holder, nullptr);
        call(confirmed);
    };
    publication.onAck([once]() { once(true); }).onLost([once]() { once(false); });
}

void Publisher::delay(const std::shared_ptr<Instruction> &instruction, int64_t seconds)
{
    std::string body = instruction->message().json();
    AMQP::Envelope envelope(body.data(), body.size());
    envelope.setTimestamp(static_cast<uint64_t>(ev_now(_loop->loop()) + static_cast<double>(seconds)));
    ++_delayed;
    // The callbacks hold the instruction and let it go when the broker
    // settled the copy. A refused copy is told at once but its result is
    // kept until a later event, so the instruction is released by hand.
    auto holder = std::make_shared<std::shared_ptr<Instruction>>(instruction);
    _reliable.publish(_exchange, _delayedKey, envelope, 0).onAck([holder]() { holder->reset(); }).onLost([holder]() {
        if (!*holder) return;
        (*holder)->requeue();
        holder->reset();
    });
}
