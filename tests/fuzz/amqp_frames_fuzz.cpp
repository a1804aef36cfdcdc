// Feeds arbitrary bytes to a real connection after its handshake, through
// Connection::parse in chunks whose sizes the input chooses, as a transport
// would: what parse leaves unconsumed is offered again with the next chunk.
// Channel 1 has a consumer under "ctag" that assembles whole messages,
// a pending get and a recall for returned messages; channel 2 is in confirm
// mode with a consumer under "stream" that only streams the body.
//
// Input layout: octet 0 picks the frame limit of the tune (odd: none) and
// octet 1 the chunk size (0: all at once); the rest are broker bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "amqp/channel/channel.h"
#include "amqp/channel/connection.h"
#include "amqp/channel/connection_handler.h"
#include "amqp/channel/deferred_confirm.h"
#include "amqp/channel/deferred_consumer.h"
#include "amqp/channel/deferred_get.h"
#include "amqp/channel/deferred_recall.h"
#include "amqp/fields/byte_buffer.h"
#include "amqp/fields/message.h"
#include "amqp/fields/table.h"
#include "amqp/frames/basic_consume_ok_frame.h"
#include "amqp/frames/channel_open_ok_frame.h"
#include "amqp/frames/confirm_select_ok_frame.h"
#include "amqp/frames/connection_open_ok_frame.h"
#include "amqp/frames/connection_start_frame.h"
#include "amqp/frames/connection_tune_frame.h"
#include "amqp/frames/copied_buffer.h"

// A body in pieces gets one buffer of the size its header announces. An
// absurd announcement must make that allocation fail, which the library
// turns into a protocol error, instead of aborting the run; no honest body
// here exceeds the input's few kilobytes.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=256"; }

namespace {

constexpr uint32_t limitedMaxFrame = 4096;
constexpr size_t settingsSize = 2;

// Discards what the client writes; the results' callbacks only look at
// what they get, so that the sanitizers see every byte handed out.
class Discard : public AMQP::ConnectionHandler
{
public:
    void onData(AMQP::Connection *, const char *, size_t) override {}
};

size_t checksum = 0;

void touch(const char *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) checksum += static_cast<unsigned char>(data[i]);
}

void feed(AMQP::Connection &connection, const AMQP::Frame &frame)
{
    AMQP::CopiedBuffer copy(frame);
    AMQP::ByteBuffer buffer(copy.data(), copy.size());
    connection.parse(buffer);
}

void handshake(AMQP::Connection &connection, uint32_t maxFrame)
{
    feed(connection, AMQP::ConnectionStartFrame(0, 9, AMQP::Table(), "PLAIN", "en_US"));
    feed(connection, AMQP::ConnectionTuneFrame(0, maxFrame, 0));
    feed(connection, AMQP::ConnectionOpenOKFrame());
}

void receivers(AMQP::Connection &connection, AMQP::Channel &first, AMQP::Channel &second)
{
    feed(connection, AMQP::ChannelOpenOKFrame(first.id()));
    feed(connection, AMQP::ChannelOpenOKFrame(second.id()));
    first.consume("q", "ctag").onReceived([](const AMQP::Message &message, uint64_t, bool) {
        touch(message.body(), message.bodySize());
        touch(message.routingKey().data(), message.routingKey().size());
    });
    feed(connection, AMQP::BasicConsumeOKFrame(first.id(), "ctag"));
    first.get("q").onReceived(
        [](const AMQP::Message &message, uint64_t, bool) { touch(message.body(), message.bodySize()); });
    first.recall().onReceived([](const AMQP::Message &message, int16_t, const std::string &text) {
        touch(message.body(), message.bodySize());
        touch(text.data(), text.size());
    });
    second.confirmSelect().onAck([](uint64_t tag, bool) { checksum += tag; });
    feed(connection, AMQP::ConfirmSelectOKFrame(second.id()));
    second.consume("q", "stream").onData(touch).onMetaData([](const AMQP::MetaData &meta) {
        touch(meta.contentType().data(), meta.contentType().size());
    });
    feed(connection, AMQP::BasicConsumeOKFrame(second.id(), "stream"));
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < settingsSize) return 0;
    const uint32_t maxFrame = data[0] % 2 ? 0 : limitedMaxFrame;
    const size_t chunk = data[1];
    std::string input(reinterpret_cast<const char *>(data) + settingsSize, size - settingsSize);

    Discard handler;
    AMQP::Connection connection(&handler, AMQP::Login("guest", "guest"), "/");
    handshake(connection, maxFrame);
    AMQP::Channel first(&connection);
    AMQP::Channel second(&connection);
    receivers(connection, first, second);

    // a transport keeps the unconsumed bytes and appends what arrives next
    std::string pending;
    size_t offset = 0;
    while (offset < input.size()) {
        size_t next = chunk == 0 ? input.size() - offset : std::min(chunk, input.size() - offset);
        pending.append(input, offset, next);
        offset += next;
        AMQP::ByteBuffer buffer(pending.data(), pending.size());
        pending.erase(0, connection.parse(buffer));
    }
    return 0;
}
