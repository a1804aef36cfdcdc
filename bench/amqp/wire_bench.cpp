// Decoding a received basic.deliver + content header + 1 KiB body, and
// encoding a basic.publish of the same size, with frames per second and
// heap allocations per message. The connection and channel are stand-ins
// that do what a consumer's receiver does with the frames: build the
// message in place, take over its properties, collect its body.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>
#include <string>
#include "amqp/basic_header_frame.h"
#include "amqp/body_frame.h"
#include "amqp/byte_buffer.h"
#include "amqp/channel_impl.h"
#include "amqp/connection_handler.h"
#include "amqp/connection_impl.h"
#include "amqp/copied_buffer.h"
#include "amqp/deferred_consumer.h"
#include "amqp/envelope.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_publish_frame.h"
#include "amqp/message.h"
#include "amqp/passthrough_buffer.h"
#include "amqp/received_frame.h"
#include "amqp/reduced_buffer.h"
#include "amqp/stack_ptr.h"

// Heap allocations are counted by replacing the global allocation
// functions; a sanitizer build keeps its own and reports no count.
#if defined(__SANITIZE_ADDRESS__)
#define ZORVANE_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVANE_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef ZORVANE_COUNT_ALLOCATIONS
#define ZORVANE_COUNT_ALLOCATIONS 1
#endif

namespace {

size_t allocations = 0;

}

#if ZORVANE_COUNT_ALLOCATIONS
extern "C" void *__libc_malloc(size_t size);
extern "C" void __libc_free(void *block);

extern "C" void *malloc(size_t size)
{
    ++allocations;
    return __libc_malloc(size);
}

void *operator new(size_t size)
{
    ++allocations;
    if (void *block = __libc_malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void operator delete(void *block) noexcept { __libc_free(block); }
void operator delete(void *block, size_t) noexcept { __libc_free(block); }
#endif

namespace {

constexpr size_t bodySize = 1024;
constexpr uint16_t channelId = 1;
const std::string consumerTag = "amq.ctag-Wn3kT7ZqYp0bHc2Lr9XsUg";
const std::string routingKey = "vestrel.calls";
const std::string contentType = "application/json";

struct Receiving
{
    std::shared_ptr<AMQP::ChannelImpl> channel = std::make_shared<AMQP::ChannelImpl>();
    AMQP::DeferredConsumer consumer;
    bool active = false;
    AMQP::stack_ptr<AMQP::Message> message;
    uint64_t bodyBytes = 0;
    const char *lastBody = nullptr;
};

Receiving &receiving()
{
    static Receiving instance;
    return instance;
}

}

namespace AMQP {

std::shared_ptr<ChannelImpl> ConnectionImpl::channel(int id) const
{
    return id == channelId ? receiving().channel : nullptr;
}

void ConnectionImpl::reportHeartbeat() {}

DeferredReceiver *ChannelImpl::receiver() const
{
    return receiving().active ? &receiving().consumer : nullptr;
}

DeferredConsumer *ChannelImpl::consumer(const std::string &tag) const
{
    return tag == consumerTag ? &receiving().consumer : nullptr;
}

void DeferredConsumer::process(BasicDeliverFrame &frame)
{
    receiving().active = true;
    receiving().message.construct(frame.exchange(), frame.routingKey());
}

void DeferredReceiver::process(BasicHeaderFrame &frame)
{
    receiving().message->setBodySize(frame.bodySize());
    receiving().message->set(std::move(frame.metaData()));
}

void DeferredReceiver::process(BodyFrame &frame)
{
    auto &message = *receiving().message;
    message.append(frame.payload(), frame.payloadSize());
    if (message.received() < message.bodySize()) return;
    receiving().bodyBytes += message.bodySize();
    receiving().lastBody = message.body();
    receiving().message.reset();
    receiving().active = false;
}

}

namespace {

std::string serialise(const AMQP::Frame &frame)
{
    AMQP::CopiedBuffer copy(frame);
    return std::string(copy.data(), copy.size());
}

AMQP::Envelope envelope(const std::string &body)
{
    AMQP::Envelope envelope(body.data(), body.size());
    envelope.setContentType(contentType);
    envelope.setDeliveryMode(2);
    return envelope;
}

void DecodeDelivery(benchmark::State &state)
{
    std::string body(bodySize, 'b');
    std::string received = serialise(AMQP::BasicDeliverFrame(channelId, consumerTag, 1, false, "", routingKey)) +
                           serialise(AMQP::BasicHeaderFrame(channelId, envelope(body))) +
                           serialise(AMQP::BodyFrame(channelId, body.data(), bodySize));
    AMQP::ByteBuffer buffer(received.data(), received.size());
    AMQP::ConnectionImpl connection;
    receiving().bodyBytes = 0;
    size_t messages = 0;
    size_t uncopied = 0;
    size_t before = allocations;
    for (auto _ : state) {
        size_t consumed = 0;
        while (consumed < received.size()) {
            AMQP::ReducedBuffer rest(buffer, consumed);
            AMQP::ReceivedFrame frame(rest, 131072);
            frame.process(&connection);
            consumed += frame.totalSize();
        }
        uncopied += receiving().lastBody == received.data() + received.size() - bodySize - 1;
        ++messages;
    }
    size_t counted = allocations - before;
    if (receiving().bodyBytes != messages * bodySize) state.SkipWithError("bodies incomplete");
    state.counters["frames/s"] = benchmark::Counter(3.0 * static_cast<double>(messages), benchmark::Counter::kIsRate);
    state.counters["triples/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    state.counters["uncopied"] = static_cast<double>(uncopied) / static_cast<double>(messages);
    if (ZORVANE_COUNT_ALLOCATIONS)
        state.counters["allocs/msg"] = static_cast<double>(counted) / static_cast<double>(messages);
    state.SetBytesProcessed(static_cast<int64_t>(messages * received.size()));
}

class Discard : public AMQP::ConnectionHandler
{
public:
    void onData(AMQP::Connection *, const char *, size_t size) override { written += size; }
    size_t written = 0;
};

void EncodePublish(benchmark::State &state)
{
    std::string body(bodySize, 'p');
    AMQP::Envelope message = envelope(body);
    Discard handler;
    size_t messages = 0;
    size_t before = allocations;
    for (auto _ : state) {
        { AMQP::PassthroughBuffer out(nullptr, &handler, AMQP::BasicPublishFrame(channelId, "", routingKey)); }
        { AMQP::PassthroughBuffer out(nullptr, &handler, AMQP::BasicHeaderFrame(channelId, message)); }
        { AMQP::PassthroughBuffer out(nullptr, &handler, AMQP::BodyFrame(channelId, message.body(), bodySize)); }
        ++messages;
    }
    size_t counted = allocations - before;
    benchmark::DoNotOptimize(handler.written);
    state.counters["frames/s"] = benchmark::Counter(3.0 * static_cast<double>(messages), benchmark::Counter::kIsRate);
    if (ZORVANE_COUNT_ALLOCATIONS)
        state.counters["allocs/msg"] = static_cast<double>(counted) / static_cast<double>(messages);
    state.SetBytesProcessed(static_cast<int64_t>(handler.written));
}

}

BENCHMARK(DecodeDelivery);
BENCHMARK(EncodePublish);
BENCHMARK_MAIN();
