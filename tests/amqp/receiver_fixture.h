#pragma once
#include <gtest/gtest.h>
#include "amqp/deferred_consumer.h"
#include "recording.h"
#include "wire.h"

// Channel 1 is open, with a receiver for content and a consumer under the
// tag "ctag"; parse feeds bytes through the frame-level parse loop.
class ReceiverFixture : public ::testing::Test
{
protected:
    static constexpr uint32_t initialMaxFrame = 4096;

    void SetUp() override
    {
        Recording::reset();
        channel = Recording::openChannel(1);
        Recording::setReceiver(channel.get(), &receiver);
        Recording::setConsumer(channel.get(), "ctag", &consumer);
    }
    void TearDown() override { Recording::reset(); }

    Recording::ParseResult parse(const std::string &data, uint32_t max = initialMaxFrame)
    {
        Wire::Bytes input(data);
        return Recording::parse(&connection, input.buffer, max);
    }

    AMQP::ConnectionImpl connection;
    AMQP::DeferredReceiver receiver;
    AMQP::DeferredConsumer consumer;
    std::shared_ptr<AMQP::ChannelImpl> channel;
};
