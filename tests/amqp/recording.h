#pragma once
// A stand-in for the connection and channel operations that received
// frames report to: it records what the frames hand over. Channels,
// receivers and consumers are registered by the test.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "amqp/buffer.h"
#include "amqp/channel_impl.h"
#include "amqp/connection_impl.h"
#include "amqp/deferred_consumer.h"

namespace Recording {

// What the frames reported, one line each, in order.
std::vector<std::string> &events();

// Forgets every registration and event.
void reset();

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

}
