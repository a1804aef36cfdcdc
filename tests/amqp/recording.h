#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "amqp/buffer.h"
#include "amqp/channel_impl.h"
#include "amqp/connection_impl.h"
#include "amqp/deferred_consumer.h"
#include "amqp/login.h"
#include "amqp/table.h"

// A recording stand-in for the connection, its channels and their deferred
// results: every operation that a received frame calls is written to the
// log as one line, every frame sent is kept as hex. Tests set up which
// channels, consumers, recall receivers and confirm results exist.
namespace Recording {

struct ChannelSetup
{
    std::set<std::string> consumers;
    bool recalls = false;
    bool confirm = false;
    bool receiver = false;
};

struct State
{
    std::vector<std::string> log;
    std::vector<std::string> sent;
    std::map<int, std::shared_ptr<AMQP::ChannelImpl>> channels;
    std::map<const AMQP::ChannelImpl *, int> ids;
    std::map<int, ChannelSetup> setups;
    // receivers and consumers that a test provides itself
    std::map<const AMQP::ChannelImpl *, AMQP::DeferredReceiver *> receivers;
    std::map<std::pair<const AMQP::ChannelImpl *, std::string>, AMQP::DeferredConsumer *> consumers;
    bool sendResult = true;
    uint16_t heartbeatAnswer = 0;
    // properties a handler puts into the client table in setProtocolOk
    AMQP::Table handlerProperties;
    // the operation of this name deletes the connection (heap-allocated)
    std::string destroyIn;
    AMQP::ConnectionImpl *heapConnection = nullptr;
    AMQP::Login login{"guest", "secret"};
    std::string vhost = "/";
};

// Starts from an empty state; a fresh ChannelImpl is registered under each id.
State &reset(std::initializer_list<int> channelIds = {});
State &state();

// The log; header, body, delivery and heartbeat events read as
// "header channel 1 size 3", "body channel 1 abc", "deliver ctag 3 e k"
// (with " redelivered" after the tag when set) and "heartbeat".
std::vector<std::string> &events();

std::shared_ptr<AMQP::ChannelImpl> openChannel(int id);
void setReceiver(const AMQP::ChannelImpl *channel, AMQP::DeferredReceiver *receiver);
void setConsumer(const AMQP::ChannelImpl *channel, const std::string &tag, AMQP::DeferredConsumer *consumer);

// The frame-level contract of the connection's parse loop: complete frames
// are processed and consumed, the first incomplete one is left with the
// octets it needs, a protocol error stops the loop with its text.
struct ParseResult
{
    size_t consumed = 0;
    uint32_t expected = 0;
    std::string error;
};
ParseResult parse(AMQP::ConnectionImpl *connection, const AMQP::Buffer &buffer, uint32_t maxFrame);

// The bytes of a frame as it goes on the wire.
std::string encode(const AMQP::Frame &frame);

// Feeds the bytes of one or more frames through frame reception.
bool receive(AMQP::ConnectionImpl &connection, const std::string &bytes);

}
