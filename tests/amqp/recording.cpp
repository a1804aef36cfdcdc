#include "recording.h"
#include <sstream>
#include "amqp/basic_header_frame.h"
#include "amqp/body_frame.h"
#include "amqp/byte_buffer.h"
#include "amqp/copied_buffer.h"
#include "amqp/deferred_confirm.h"
#include "amqp/deferred_consumer.h"
#include "amqp/deferred_recall.h"
#include "amqp/frames/basic_ack_frame.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_nack_frame.h"
#include "amqp/frames/basic_return_frame.h"
#include "amqp/exception.h"
#include "amqp/received_frame.h"
#include "amqp/reduced_buffer.h"
#include "hex.h"

namespace Recording {

namespace {

State current;

// One receiver object of each kind stands for all channels; the channel a
// call belongs to is the one whose lookup returned it last.
int lastChannel = 0;
AMQP::DeferredConsumer consumerObject;
AMQP::DeferredRecall recallObject;
AMQP::DeferredConfirm confirmObject;
AMQP::DeferredReceiver receiverObject;

template <typename... Values> void record(const std::string &what, const Values &...values)
{
    std::ostringstream line;
    line << what << "(";
    [[maybe_unused]] const char *separator = "";
    ((line << separator << std::boolalpha << values, separator = ", "), ...);
    line << ")";
    current.log.push_back(line.str());
}

int idOf(const AMQP::ChannelImpl *channel)
{
    lastChannel = current.ids.at(channel);
    return lastChannel;
}

std::string onChannel(const AMQP::ChannelImpl *channel, const std::string &what)
{
    return std::to_string(idOf(channel)) + " " + what;
}

std::string onLast(const std::string &what)
{
    return std::to_string(lastChannel) + " " + what;
}

// Deletes the heap-allocated connection when a test asked for it here.
void maybeDestroy(const std::string &operation)
{
    if (current.destroyIn != operation || current.heapConnection == nullptr) return;
    delete current.heapConnection;
    current.heapConnection = nullptr;
}

}

State &reset(std::initializer_list<int> channelIds)
{
    current = State();
    for (int id : channelIds) openChannel(id);
    return current;
}

std::shared_ptr<AMQP::ChannelImpl> openChannel(int id)
{
    auto channel = std::make_shared<AMQP::ChannelImpl>();
    current.ids[channel.get()] = id;
    current.channels[id] = channel;
    current.setups[id];
    return channel;
}

std::vector<std::string> &events()
{
    return current.log;
}

void setReceiver(const AMQP::ChannelImpl *channel, AMQP::DeferredReceiver *receiver)
{
    current.receivers[channel] = receiver;
}

void setConsumer(const AMQP::ChannelImpl *channel, const std::string &tag, AMQP::DeferredConsumer *consumer)
{
    current.consumers[{channel, tag}] = consumer;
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

State &state()
{
    return current;
}

std::string encode(const AMQP::Frame &frame)
{
    AMQP::CopiedBuffer buffer(frame);
    return std::string(buffer.data(), buffer.size());
}

bool receive(AMQP::ConnectionImpl &connection, const std::string &bytes)
{
    AMQP::ByteBuffer buffer(bytes.data(), bytes.size());
    AMQP::ReceivedFrame frame(buffer, 0);
    return frame.process(&connection);
}

}

using Recording::current;
using Recording::onChannel;
using Recording::onLast;
using Recording::record;

namespace AMQP {

std::shared_ptr<ChannelImpl> ConnectionImpl::channel(int id) const
{
    auto found = current.channels.find(id);
    return found == current.channels.end() ? nullptr : found->second;
}

bool ConnectionImpl::send(const Frame &frame)
{
    current.sent.push_back(Testing::hex(Recording::encode(frame)));
    Recording::maybeDestroy("send");
    return current.sendResult;
}

void ConnectionImpl::setProtocolOk(const Table &server, Table &client)
{
    record("setProtocolOk", server.size());
    client = current.handlerProperties;
    Recording::maybeDestroy("setProtocolOk");
}

const Login &ConnectionImpl::login() const
{
    return current.login;
}

const std::string &ConnectionImpl::vhost() const
{
    return current.vhost;
}

void ConnectionImpl::setCapacity(uint16_t channelMax, uint32_t frameMax)
{
    record("setCapacity", channelMax, frameMax);
}

uint16_t ConnectionImpl::setHeartbeat(uint16_t heartbeat)
{
    record("setHeartbeat", heartbeat);
    Recording::maybeDestroy("setHeartbeat");
    return current.heartbeatAnswer;
}

void ConnectionImpl::setReady()
{
    record("setReady");
}

void ConnectionImpl::reportError(const char *message)
{
    record("reportError", message);
}

void ConnectionImpl::reportClosed()
{
    record("reportClosed");
}

void ConnectionImpl::reportHeartbeat()
{
    current.log.push_back("heartbeat");
}

DeferredReceiver *ChannelImpl::receiver() const
{
    auto found = current.receivers.find(this);
    if (found != current.receivers.end()) return found->second;
    return current.setups[Recording::idOf(this)].receiver ? &Recording::receiverObject : nullptr;
}

DeferredConsumer *ChannelImpl::consumer(const std::string &tag) const
{
    auto found = current.consumers.find({this, tag});
    if (found != current.consumers.end()) return found->second;
    return current.setups[Recording::idOf(this)].consumers.count(tag) ? &Recording::consumerObject : nullptr;
}

DeferredRecall *ChannelImpl::recalls() const
{
    return current.setups[Recording::idOf(this)].recalls ? &Recording::recallObject : nullptr;
}

DeferredConfirm *ChannelImpl::confirm() const
{
    return current.setups[Recording::idOf(this)].confirm ? &Recording::confirmObject : nullptr;
}

void ChannelImpl::reportReady()
{
    record(onChannel(this, "reportReady"));
}

bool ChannelImpl::reportClosed()
{
    record(onChannel(this, "reportClosed"));
    return true;
}

void ChannelImpl::reportError(const char *message, bool notifyHandler)
{
    record(onChannel(this, "reportError"), message, notifyHandler);
}

bool ChannelImpl::reportCancelled(const std::string &tag)
{
    record(onChannel(this, "reportCancelled"), tag);
    return true;
}

bool ChannelImpl::reportSuccess()
{
    record(onChannel(this, "reportSuccess"));
    return true;
}

bool ChannelImpl::reportSuccess(const std::string &name, uint32_t messageCount, uint32_t consumerCount)
{
    record(onChannel(this, "reportSuccess"), name, messageCount, consumerCount);
    return true;
}

bool ChannelImpl::reportSuccess(uint32_t messageCount)
{
    record(onChannel(this, "reportSuccess"), messageCount);
    return true;
}

bool ChannelImpl::reportSuccess(const std::string &consumerTag)
{
    record(onChannel(this, "reportSuccess"), consumerTag);
    return true;
}

bool ChannelImpl::reportSuccess(uint32_t messageCount, uint64_t deliveryTag, bool redelivered)
{
    // the pending get makes itself the channel's receiver
    current.setups[Recording::idOf(this)].receiver = true;
    record(onChannel(this, "reportSuccess"), messageCount, deliveryTag, redelivered);
    return true;
}

void DeferredReceiver::initialize(const std::string &exchange, const std::string &routingKey)
{
    record(onLast("initialize"), exchange, routingKey);
}

void DeferredReceiver::process(BasicHeaderFrame &frame)
{
    current.log.push_back("header channel " + std::to_string(frame.channel()) + " size " +
                          std::to_string(frame.bodySize()));
}

void DeferredReceiver::process(BodyFrame &frame)
{
    current.log.push_back("body channel " + std::to_string(frame.channel()) + " " +
                          std::string(frame.payload(), frame.payloadSize()));
}

void DeferredConsumer::process(BasicDeliverFrame &frame)
{
    current.log.push_back("deliver " + frame.consumerTag() + " " + std::to_string(frame.deliveryTag()) +
                          (frame.redelivered() ? " redelivered " : " ") + frame.exchange() + " " +
                          frame.routingKey());
}

void DeferredRecall::process(BasicReturnFrame &frame)
{
    record(onLast("return"), frame.replyCode(), frame.replyText(), frame.exchange(), frame.routingKey());
}

void DeferredConfirm::process(BasicAckFrame &frame)
{
    record(onLast("ack"), frame.deliveryTag(), frame.multiple());
}

void DeferredConfirm::process(BasicNackFrame &frame)
{
    record(onLast("nack"), frame.deliveryTag(), frame.multiple(), frame.requeue());
}

}
