#include "receiving_connection.h"

#include <algorithm>

#include "amqp/channel/deferred_consumer.h"
#include "amqp/fields/byte_buffer.h"
#include "amqp/fields/meta_data.h"
#include "amqp/frames/basic_consume_ok_frame.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/channel_open_ok_frame.h"

namespace Test {

namespace {

const std::string errorPrefix = "error: ";

}

ReceivingConnection::ReceivingConnection(uint32_t maxFrame)
{
    connection = std::make_unique<AMQP::Connection>(&broker, AMQP::Login("guest", "secret"), "/");
    broker.handshake(*connection, 0, maxFrame);
    channel = std::make_unique<AMQP::Channel>(connection.get());
    FakeBroker::feed(*connection, bytes(AMQP::ChannelOpenOKFrame(1)));
    channel->consume("q", "ctag")
        .onBegin(
            [this](const std::string &exchange, const std::string &key) { record("begin " + exchange + " " + key); })
        .onSize([this](uint64_t size) { record("size " + std::to_string(size)); })
        .onData([this](const char *data, size_t size) { record("data " + std::string(data, size)); })
        .onComplete([this](uint64_t tag, bool redelivered) {
            record("complete " + std::to_string(tag) + (redelivered ? " redelivered" : ""));
        });
    FakeBroker::feed(*connection, bytes(AMQP::BasicConsumeOKFrame(1, "ctag")));
    broker.takeBytes();
    broker.events.clear();
}

ReceivingConnection::Parsed ReceivingConnection::parse(const std::string &data)
{
    Parsed result;
    AMQP::ByteBuffer buffer(data.data(), data.size());
    result.consumed = connection->parse(buffer);
    result.expected = connection->expected();
    auto &events = broker.events;
    for (const auto &event : events)
        if (event.compare(0, errorPrefix.size(), errorPrefix) == 0) result.error = event.substr(errorPrefix.size());
    events.erase(
        std::remove_if(events.begin(), events.end(),
                       [](const std::string &event) { return event.compare(0, errorPrefix.size(), errorPrefix) == 0; }),
        events.end());
    return result;
}

void ReceivingConnection::beginMessage(uint64_t bodySize)
{
    FakeBroker::feed(*connection, bytes(AMQP::BasicDeliverFrame(1, "ctag", 1, false, "", "q"),
                                        AMQP::BasicHeaderFrame(1, AMQP::MetaData(), bodySize)));
    broker.events.clear();
}

AMQP::Channel &ReceivingConnection::openChannel()
{
    _others.push_back(std::make_unique<AMQP::Channel>(connection.get()));
    FakeBroker::feed(*connection, bytes(AMQP::ChannelOpenOKFrame(_others.back()->id())));
    broker.takeBytes();
    return *_others.back();
}

}
