// Feeds arbitrary bytes to frame reception: the bytes are cut into frames
// as the connection does, and every complete frame is dispatched. Channel 1
// exists, every consumer tag is registered, and messages of up to 1 MiB are
// assembled from their header and body frames.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include "amqp/basic_header_frame.h"
#include "amqp/body_frame.h"
#include "amqp/byte_buffer.h"
#include "amqp/channel_impl.h"
#include "amqp/connection_impl.h"
#include "amqp/deferred_consumer.h"
#include "amqp/exception.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/message.h"
#include "amqp/received_frame.h"
#include "amqp/reduced_buffer.h"
#include "amqp/stack_ptr.h"

namespace {

constexpr uint64_t assembledLimit = 1 << 20;

struct State
{
    std::shared_ptr<AMQP::ChannelImpl> channel = std::make_shared<AMQP::ChannelImpl>();
    AMQP::DeferredConsumer consumer;
    bool receiving = false;
    AMQP::stack_ptr<AMQP::Message> message;
    size_t delivered = 0;
};

State &state()
{
    static State instance;
    return instance;
}

}

namespace AMQP {

std::shared_ptr<ChannelImpl> ConnectionImpl::channel(int id) const
{
    return id == 1 ? state().channel : nullptr;
}

void ConnectionImpl::reportHeartbeat() {}

DeferredReceiver *ChannelImpl::receiver() const
{
    return state().receiving ? &state().consumer : nullptr;
}

DeferredConsumer *ChannelImpl::consumer(const std::string &) const
{
    return &state().consumer;
}

void DeferredConsumer::process(BasicDeliverFrame &frame)
{
    state().receiving = true;
    state().message.construct(frame.exchange(), frame.routingKey());
}

void DeferredReceiver::process(BasicHeaderFrame &frame)
{
    if (!state().message || frame.bodySize() > assembledLimit) {
        state().message.reset();
        return;
    }
    state().message->set(frame.metaData());
    state().message->setBodySize(frame.bodySize());
}

void DeferredReceiver::process(BodyFrame &frame)
{
    if (!state().message) return;
    state().message->append(frame.payload(), frame.payloadSize());
    if (state().message->received() == state().message->bodySize()) {
        state().delivered += state().message->bodySize();
        state().message.reset();
        state().receiving = false;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    AMQP::ByteBuffer buffer(reinterpret_cast<const char *>(data), size);
    AMQP::ConnectionImpl connection;
    // the first octet picks the frame-size limit, as the tune negotiation would
    uint32_t max = size > 0 && data[0] % 2 ? 0 : 4096;
    size_t consumed = 0;
    try {
        while (consumed < size) {
            AMQP::ReducedBuffer rest(buffer, consumed);
            AMQP::ReceivedFrame frame(rest, max);
            if (!frame.complete()) break;
            frame.process(&connection);
            consumed += frame.totalSize();
        }
    } catch (const AMQP::ProtocolException &) {
    }
    state().message.reset();
    state().receiving = false;
    return 0;
}
