#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "amqp/channel/connection.h"
#include "amqp/channel/connection_handler.h"
#include "amqp/fields/table.h"
#include "amqp/frames/frame.h"
#include "support/fixtures/hex.h"

namespace Test {

// One frame the client wrote, split off the bytes it handed to onData.
struct Written
{
    uint8_t type = 0;
    uint16_t channel = 0;
    uint16_t classID = 0;
    uint16_t methodID = 0;
    // the payload after the class and method ids (method frames) or whole
    std::string arguments;
    // "queue.declare", "header", "body", "heartbeat", "protocol"
    std::string name;
};

// Plays the broker for unit tests: the client's output is collected and
// split into frames, and scripted broker frames are fed to the connection
// as bytes. Also records the connection's events as texts, and runs an
// optional hook on each so a test can act (or destroy things) inside them;
// the hook also runs, unrecorded, as "properties", "negotiate" and "data"
// inside onProperties, onNegotiate and onData.
class FakeBroker : public AMQP::ConnectionHandler
{
public:
    std::vector<std::string> events;
    std::function<void(const std::string &event)> hook;
    // set by onProperties into the client table when not empty
    AMQP::Table clientProperties;
    // the broker's table as onProperties received it
    AMQP::Table serverProperties;
    // what onNegotiate answers; < 0: the broker's proposal
    int heartbeat = -1;
    // onData calls so far: each is one write for a transport
    size_t writes = 0;

    void onProperties(AMQP::Connection *, const AMQP::Table &, AMQP::Table &client) override;
    uint16_t onNegotiate(AMQP::Connection *, uint16_t interval) override;
    void onData(AMQP::Connection *, const char *buffer, size_t size) override;
    void onHeartbeat(AMQP::Connection *) override { record("heartbeat"); }
    void onError(AMQP::Connection *, const char *message) override { record(std::string("error: ") + message); }
    void onReady(AMQP::Connection *) override { record("ready"); }
    void onClosed(AMQP::Connection *) override { record("closed"); }

    // The bytes written since the last take, unparsed, and then cleared.
    std::string takeBytes();
    // The frames written since the last take, and then cleared.
    std::vector<Written> take();
    // Only the names of those frames.
    std::vector<std::string> takeNames();

    // Feeds the serialised frames to the connection; returns what parse consumed.
    static size_t feed(AMQP::Connection &connection, const std::string &bytes);
    // Plays connection.start, connection.tune and connection.open-ok.
    void handshake(AMQP::Connection &connection, uint16_t channelMax = 0, uint32_t frameMax = 131072);

    void record(const std::string &event);

private:
    std::string _output;
};

// The wire form of a frame, end octet included.
std::string bytes(const AMQP::Frame &frame);
// Several frames back to back.
template <typename... Frames> std::string bytes(const Frames &...frames)
{
    return (bytes(static_cast<const AMQP::Frame &>(frames)) + ...);
}
using Support::hex;

}
