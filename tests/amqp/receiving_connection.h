#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "amqp/channel/channel.h"
#include "amqp/channel/connection.h"
#include "fake_broker.h"

namespace Test {

// A real connection past its handshake, driven by a FakeBroker, with
// channel 1 open and a consumer under the tag "ctag" whose callbacks write
// to the broker's events: "begin <exchange> <key>", "size <n>",
// "data <bytes>", "complete <tag>" (with " redelivered" when set).
// Heartbeats appear as "heartbeat". One instance per case: a protocol
// error fails every channel of the connection.
class ReceivingConnection
{
public:
    static constexpr uint32_t defaultMaxFrame = 4096;

    // The outcome of one parse: the bytes consumed, what the next frame
    // needs, and the text of a protocol error ("" when there was none).
    struct Parsed
    {
        size_t consumed = 0;
        uint32_t expected = 0;
        std::string error;
    };

    // maxFrame: the broker's frame limit in its tune, 0 for none.
    explicit ReceivingConnection(uint32_t maxFrame = defaultMaxFrame);
    ReceivingConnection(const ReceivingConnection &) = delete;
    ReceivingConnection &operator=(const ReceivingConnection &) = delete;

    // Feeds the bytes once; error events are taken out of the event list.
    Parsed parse(const std::string &data);
    // A delivery to "ctag" on channel 1 with a header announcing the body
    // size, after which body frames reach the consumer; events cleared.
    void beginMessage(uint64_t bodySize);
    // Opens one more channel (ids rise from 2), without receivers.
    AMQP::Channel &openChannel();

    std::vector<std::string> &events() { return broker.events; }
    void record(const std::string &event) { broker.events.push_back(event); }

    FakeBroker broker;
    std::unique_ptr<AMQP::Connection> connection;
    std::unique_ptr<AMQP::Channel> channel;

private:
    std::vector<std::unique_ptr<AMQP::Channel>> _others;
};

}
