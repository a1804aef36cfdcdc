// Decoding a received basic.deliver + content header + 1 KiB body, and
// encoding a basic.publish of the same size, with frames per second and
// heap allocations per message. Deliveries go through a real connection
// to a consumer that takes each whole message.
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "amqp/channel/channel.h"
#include "amqp/channel/connection.h"
#include "amqp/channel/connection_handler.h"
#include "amqp/channel/deferred_consumer.h"
#include "amqp/fields/byte_buffer.h"
#include "amqp/fields/delivery_mode.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/frames/basic_consume_ok_frame.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/basic_publish_frame.h"
#include "amqp/frames/body_frame.h"
#include "amqp/frames/channel_open_ok_frame.h"
#include "amqp/frames/connection_open_ok_frame.h"
#include "amqp/frames/connection_start_frame.h"
#include "amqp/frames/connection_tune_frame.h"
#include "amqp/frames/copied_buffer.h"
#include "amqp/frames/passthrough_buffer.h"
#include "bench/support/allocation_count.h"

namespace {

constexpr size_t bodySize = 1024;
constexpr uint16_t channelId = 1;
const std::string consumerTag = "amq.ctag-Wn3kT7ZqYp0bHc2Lr9XsUg";
const std::string routingKey = "vestrel.calls";
const std::string contentType = "application/json";

// Everything the client writes is counted and dropped.
class Discard : public AMQP::ConnectionHandler
{
public:
    void onData(AMQP::Connection *, const char *, size_t size) override { written += size; }
    size_t written = 0;
};

std::string serialise(const AMQP::Frame &frame)
{
    AMQP::CopiedBuffer copy(frame);
    return std::string(copy.data(), copy.size());
}

size_t feed(AMQP::Connection &connection, const std::string &data)
{
    AMQP::ByteBuffer buffer(data.data(), data.size());
    return connection.parse(buffer);
}

}

namespace {

AMQP::Envelope envelope(const std::string &body)
{
    AMQP::Envelope envelope(body.data(), body.size());
    envelope.setContentType(contentType);
    envelope.setDeliveryMode(AMQP::persistent);
    return envelope;
}

void DecodeDelivery(benchmark::State &state)
{
    std::string body(bodySize, 'b');
    std::string received = serialise(AMQP::BasicDeliverFrame(channelId, consumerTag, 1, false, "", routingKey)) +
                           serialise(AMQP::BasicHeaderFrame(channelId, envelope(body))) +
                           serialise(AMQP::BodyFrame(channelId, body.data(), bodySize));
    AMQP::ByteBuffer buffer(received.data(), received.size());

    // a real connection with one consumer on channel 1
    Discard handler;
    AMQP::Connection connection(&handler, AMQP::Login("guest", "guest"), "/");
    feed(connection, serialise(AMQP::ConnectionStartFrame(0, 9, AMQP::Table(), "PLAIN", "en_US")) +
                         serialise(AMQP::ConnectionTuneFrame(0, 131072, 0)) + serialise(AMQP::ConnectionOpenOKFrame()));
    AMQP::Channel channel(&connection);
    uint64_t bodyBytes = 0;
    const char *lastBody = nullptr;
    channel.consume("q", consumerTag).onReceived([&](const AMQP::Message &message, uint64_t, bool) {
        bodyBytes += message.bodySize();
        lastBody = message.body();
    });
    feed(connection,
         serialise(AMQP::ChannelOpenOKFrame(channelId)) + serialise(AMQP::BasicConsumeOKFrame(channelId, consumerTag)));

    size_t messages = 0;
    size_t uncopied = 0;
    size_t before = allocations;
    for (auto _ : state) {
        connection.parse(buffer);
        uncopied += lastBody == received.data() + received.size() - bodySize - 1;
        ++messages;
    }
    size_t counted = allocations - before;
    if (bodyBytes != messages * bodySize) state.SkipWithError("bodies incomplete");
    state.counters["frames/s"] = benchmark::Counter(3.0 * static_cast<double>(messages), benchmark::Counter::kIsRate);
    state.counters["triples/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    state.counters["uncopied"] = static_cast<double>(uncopied) / static_cast<double>(messages);
    if (ZORVANE_COUNT_ALLOCATIONS)
        state.counters["allocs/msg"] = static_cast<double>(counted) / static_cast<double>(messages);
    state.SetBytesProcessed(static_cast<int64_t>(messages * received.size()));
}

void EncodePublish(benchmark::State &state)
{
    std::string body(bodySize, 'p');
    AMQP::Envelope message = envelope(body);
    Discard handler;
    size_t messages = 0;
    size_t before = allocations;
    for (auto _ : state) {
        {
            // as the channel does: the frame refers to the names
            AMQP::PassthroughBuffer out(
                nullptr, &handler,
                AMQP::BasicPublishFrame(AMQP::BasicPublishFrame::Borrow{}, channelId, "", routingKey, false, false));
        }
        {
            AMQP::PassthroughBuffer out(nullptr, &handler, AMQP::BasicHeaderFrame(channelId, message));
        }
        {
            AMQP::PassthroughBuffer out(nullptr, &handler, AMQP::BodyFrame(channelId, message.body(), bodySize));
        }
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
