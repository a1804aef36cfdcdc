#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "amqp/channel/deferred.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "event/loop.h"
#include "event/shared_monitor.h"
#include "event/watchable.h"
#include "json/value.h"
#include "rabbit/mandatory_publisher.h"
#include "rabbit/requeue_backoff.h"
#include "rabbit/unrouted_report.h"
#include "vestrel/instruction.h"

/**
 *  Publishes what the service sends to the broker, on a channel of its own
 *  in publisher-confirm mode: the result message of an attempt to the
 *  success or the failure routing key, and the delayed copy of an
 *  instruction (timestamp = now + delay) to the delayed routing key, both
 *  through one exchange. A refused or lost publication is not published
 *  again: its delivery is requeued; only a returned delayed copy is (see
 *  below).
 *
 *  Every message is persistent and mandatory (the MandatoryPublisher's
 *  envelope), so that one nothing is bound to take is returned instead of
 *  dropped in silence; one larger than RabbitMQ takes is never sent, and
 *  its delivery is settled with a Warning (a result dropped, a retry copy
 *  not made: the instruction ends with the attempt just made). Each
 *  publication holds what settles its source delivery (the instruction for
 *  a delayed copy, the settlement for a result) until the broker confirmed
 *  it; a publication the broker refused or that was lost marks the delivery
 *  for requeue and is told to the back-off, which also hears of every
 *  confirm. A returned delayed copy carries the attempt just made, which a
 *  requeued delivery would not: the instruction is held for the back-off
 *  and its copy published again, so that an unbound delayed key never
 *  costs a call beyond the attempts (during a stop, or without a back-off,
 *  the delivery is requeued instead). It counts as returned, and a Warning
 *  tells it. A returned result was left unbound on purpose or by mistake:
 *  the source is acknowledged as for a confirmed one, the result counts as
 *  unrouted, and a Warning tells it. Both Warnings are the first at once,
 *  then at most one a minute with the count, and what is left to count
 *  is written when the publisher goes. A failure of the
 *  channel is logged at Critical (as the connection's when the connection
 *  failed with it) and told to the failure callback, once; an error after
 *  close() was asked for is an orderly end and is not told.
 *
 *  Owned by the application; the loop and the connection outlive it. The
 *  failure callback must not destroy the publisher. Main loop only.
 */
class Publisher : private Zorvane::Event::Watchable
{
public:
    using Failure = std::function<void(const char *message)>;

private:
    Zorvane::Event::Loop *_loop;
    AMQP::TcpConnection *_connection;
    AMQP::TcpChannel _channel;
    // reset first in the destructor: what it still holds settles through the callbacks below
    std::unique_ptr<Zorvane::Rabbit::MandatoryPublisher> _publisher;
    std::string _exchange;
    std::string _delayedKey;
    std::string _successKey;
    std::string _failureKey;
    uint64_t _delayed = 0;
    uint64_t _results = 0;
    Zorvane::Rabbit::UnroutedReport _droppedResults;
    Zorvane::Rabbit::UnroutedReport _returnedCopies;
    Failure _failure;
    Zorvane::Rabbit::RequeueBackoff *_backoff = nullptr;
    bool _failed = false;
    bool _closing = false;
    // held by the copies waiting for the back-off: they find nobody once the publisher is gone
    Zorvane::Event::SharedMonitor _alive{this};

    // what a pending publication holds: the settlement of its source, through the instruction for a delayed copy
    struct Held
    {
        std::shared_ptr<Instruction> instruction;
        std::shared_ptr<Instruction::Settlement> settlement;
        // a delayed copy's delay, for a copy published again
        int64_t seconds = 0;
    };

    // publishes, holding what settles the source until the broker answered; false when too large to send
    // an owner keeps a large text alive to be written from where it lies
    bool publish(const std::string &key, std::string_view text, uint64_t timestamp, Held held,
                 std::shared_ptr<const void> owner = nullptr);
    // the same of an instruction's text, written from its pieces where they lie
    bool publish(const std::string &key, const std::shared_ptr<const PublishedText> &text, uint64_t timestamp,
                 Held held);
    // what tells the outcome of a publication of size bytes to key
    Zorvane::Rabbit::MandatoryPublisher::Settle settling(const std::string &key, Held held, size_t size);
    // a publication never sent: a Warning says what is dropped
    static void tooLarge(const Held &held, size_t size);
    // the broker answered: what the source of the publication becomes
    void settle(Zorvane::Rabbit::MandatoryPublisher::Outcome outcome, Held held, const std::string &key);
    // publishes the delayed copy, false when it is too large to publish
    bool publishCopy(const std::shared_ptr<Instruction> &instruction, int64_t seconds);
    // a returned copy: held for the back-off and published again, or requeued when that cannot be
    void retry(const std::shared_ptr<Instruction> &instruction, int64_t seconds);

public:
    /**
     *  Opens a channel on the connection and puts it in confirm mode; the
     *  exchange and the three routing keys are those of the options
     *  "exchange", "delayed-routingkey", "success-routingkey" and
     *  "failure-routingkey". Throws std::runtime_error when no channel can
     *  be opened.
     */
    Publisher(Zorvane::Event::Loop *loop, AMQP::TcpConnection *connection, std::string exchange, std::string delayedKey,
              std::string successKey, std::string failureKey, Failure failure);
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // lets the pending publications go (their deliveries are requeued), then closes the channel
    virtual ~Publisher();

    /**
     *  The result message: the instruction's JSON text to the success or
     *  the failure routing key. An empty key publishes and counts nothing,
     *  and the settlement goes at once.
     */
    void result(const std::shared_ptr<const PublishedText> &text, bool success,
                const std::shared_ptr<Instruction::Settlement> &settlement);

    /**
     *  The delayed copy, timestamped the loop's time plus seconds (whole
     *  seconds, truncated); holds the instruction until the broker settled
     *  the publication.
     */
    void delay(const std::shared_ptr<Instruction> &instruction, int64_t seconds);

    /**
     *  An instruction that is not attempted again (postponed with its
     *  attempts used up) goes unchanged to the failure routing key, with a
     *  Warning; its delivery is settled when the broker confirmed it.
     */
    void exhausted(const std::shared_ptr<Instruction> &instruction);

    /**
     *  A delivery that could not be read for want of memory as often as the
     *  back-off allows goes unchanged to the failure routing key (its
     *  values were never read, so no attempt is added); its delivery is
     *  settled when the broker confirmed it. An empty key publishes
     *  nothing (false), and the settlement goes at once. A body its owner
     *  keeps is written where it lies.
     */
    bool unread(std::string_view body, const std::shared_ptr<Instruction::Settlement> &settlement,
                std::shared_ptr<const void> owner = nullptr);

    /**
     *  Closes the channel once every publication is confirmed; later
     *  publications are refused (and requeue their deliveries). The owner
     *  calls it at the orderly stop, before the connection closes: the end
     *  of the channel is then not reported as a failure.
     */
    AMQP::Deferred &close();

    /**
     *  The connection is ending for a reason the owner has logged already:
     *  the end of the channel that follows is not logged or told as a
     *  failure of its own.
     */
    void quiet() { _closing = true; }

    /** told of every refused and every confirmed publication; not owned, must outlive the publisher */
    void backoff(Zorvane::Rabbit::RequeueBackoff *backoff)
    {
        _backoff = backoff;
        _publisher->backoff(backoff);
    }

    uint64_t delayed() const { return _delayed; }
    uint64_t results() const { return _results; }
    /** results the broker returned because nothing is bound to their routing key: they are dropped */
    uint64_t unrouted() const { return _droppedResults.count(); }
    /** delayed copies the broker returned: published again after a back-off */
    uint64_t returned() const { return _returnedCopies.count(); }

    // publications the broker has not confirmed yet
    size_t pending() const { return _publisher->pending(); }
};
