#pragma once
#include "amqp/reliable.h"
#include "amqp/tagger.h"
#include "amqp/tcp_channel.h"
#include "amqp/tcp_connection.h"
#include "event/loop.h"
#include "json/value.h"
#include "vestrel/instruction.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/**
 *  Publishes what vestrel sends back to the broker, on a channel of its own
 *  in publisher-confirm mode: the result message (the whole instruction with
 *  its "results", to the success or the failure routing key) and the delayed
 *  copy of an instruction for a later attempt (to the delayed routing key,
 *  with a timestamp that many seconds ahead). Every publication holds what
 *  depends on it until the broker settled it, so that a delivery is settled
 *  only after the broker took every copy made of it; a refused or lost
 *  copy has the delivery requeued instead.
 *
 *  Owned by the Application; the loop and the connection outlive it.
 *  Destroying it settles what is outstanding as lost. Main loop only.
 */
class Publisher
{
public:
    /** told once per publication: true when the broker confirmed it, false when refused or lost */
    using Settled = std::function<void(bool confirmed)>;

    /** told once when the channel fails; nothing is published afterwards */
    using Failed = std::function<void(const char *message)>;

private:
    Zorvane::Event::Loop *_loop;
    AMQP::TcpChannel _channel;
    AMQP::Reliable<AMQP::Tagger> _reliable;
    std::string _exchange;
    std::string _delayedKey;
    std::string _successKey;
    std::string _failureKey;
    uint64_t _delayed = 0;
    uint64_t _results = 0;

public:
    /** opens the channel; throws std::runtime_error when it or confirm mode cannot be had */
    Publisher(Zorvane::Event::Loop *loop, AMQP::TcpConnection *connection, std::string exchange, std::string delayedKey,
              std::string successKey, std::string failureKey);
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;
    virtual ~Publisher() = default;

    /** the callback hears a failure of the channel (the AMQP client's text) */
    void onError(Failed callback);

    /**
     *  The result message of an instruction. When the routing key that
     *  success selects is empty nothing is published or counted and settled
     *  is told true at once.
     */
    void result(const Zorvane::JSON::Value &instruction, bool success, const Settled &settled = {});

    /**
     *  The delayed copy, stamped with the loop's time plus seconds. The
     *  instruction is held until the broker settled the copy; a refused or
     *  lost copy marks it for requeueing.
     */
    void delay(const std::shared_ptr<Instruction> &instruction, int64_t seconds);

    /** delayed copies published, results published */
    uint64_t delayed() const { return _delayed; }
    uint64_t results() const { return _results; }

    /** publications that the broker has not settled yet */
    size_t unacknowledged() const { return _reliable.unacknowledged(); }
};
