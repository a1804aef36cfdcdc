#include "recording.h"
#include <map>
#include "amqp/basic_header_frame.h"
#include "amqp/body_frame.h"
#include "amqp/exception.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/received_frame.h"
#include "amqp/reduced_buffer.h"

namespace Recording {

namespace {

struct Registry
{
    std::vector<std::string> events;
    std::map<int, std::shared_ptr<AMQP::ChannelImpl>> channels;
    std::map<const AMQP::ChannelImpl *, AMQP::DeferredReceiver *> receivers;
    std::map<std::pair<const AMQP::ChannelImpl *, std::string>, AMQP::DeferredConsumer *> consumers;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

}

std::vector<std::string> &events()
{
    return registry().events;
}

void reset()
{
    registry() = Registry();
}

std::shared_ptr<AMQP::ChannelImpl> openChannel(int id)
{
    auto channel = std::make_shared<AMQP::ChannelImpl>();
    registry().channels[id] = channel;
    return channel;
}

void setReceiver(const AMQP::ChannelImpl *channel, AMQP::DeferredReceiver *receiver)
{
    registry().receivers[channel] = receiver;
}

void setConsumer(const AMQP::ChannelImpl *channel, const std::string &tag, AMQP::DeferredConsumer *consumer)
{
    registry().consumers[{channel, tag}] = consumer;
}

ParseResult parse(AMQP::ConnectionImpl *connection, const AMQP::Buffer &buffer, uint32_t maxFrame)
{
    ParseResult result;
    try {
        while (result.consumed < buffer.size()) {
            AMQP::ReducedBuffer rest(buffer, result.consumed);
            AMQP::ReceivedFrame frame(rest, maxFrame);
            if (!frame.complete()) {
                result.expected = frame.header() ? frame.totalSize() : AMQP::ReceivedFrame::headerSize;
                return result;
            }
            frame.process(connection);
            result.consumed += frame.totalSize();
        }
        result.expected = AMQP::ReceivedFrame::headerSize;
    } catch (const AMQP::ProtocolException &error) {
        result.error = error.what();
    }
    return result;
}

}

namespace AMQP {

std::shared_ptr<ChannelImpl> ConnectionImpl::channel(int id) const
{
    auto &channels = Recording::registry().channels;
    auto found = channels.find(id);
    return found == channels.end() ? nullptr : found->second;
}

void ConnectionImpl::reportHeartbeat()
{
    Recording::events().push_back("heartbeat");
}

DeferredReceiver *ChannelImpl::receiver() const
{
    auto &receivers = Recording::registry().receivers;
    auto found = receivers.find(this);
    return found == receivers.end() ? nullptr : found->second;
}

DeferredConsumer *ChannelImpl::consumer(const std::string &tag) const
{
    auto &consumers = Recording::registry().consumers;
    auto found = consumers.find({this, tag});
    return found == consumers.end() ? nullptr : found->second;
}

void DeferredReceiver::process(BasicHeaderFrame &frame)
{
    Recording::events().push_back("header channel " + std::to_string(frame.channel()) + " size " +
                                  std::to_string(frame.bodySize()));
}

void DeferredReceiver::process(BodyFrame &frame)
{
    Recording::events().push_back("body channel " + std::to_string(frame.channel()) + " " +
                                  std::string(frame.payload(), frame.payloadSize()));
}

void DeferredConsumer::process(BasicDeliverFrame &frame)
{
    Recording::events().push_back("deliver " + frame.consumerTag() + " " + std::to_string(frame.deliveryTag()) +
                                  (frame.redelivered() ? " redelivered " : " ") + frame.exchange() + " " +
                                  frame.routingKey());
}

}
