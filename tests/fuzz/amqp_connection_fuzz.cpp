// Drives a whole connection: the handshake, channels with pending requests,
// a consumer, a get, returned messages and a Reliable publisher, then
// arbitrary broker bytes, then the transport's failure and the teardown.
// Every callback the client calls takes the next action of a script from
// the input: do nothing, make a request, or destroy the connection, a
// channel, the publisher or everything. So objects die at points the input
// chooses, inside their own callbacks, and the sanitizers see any use of
// what a callback destroyed.
//
// Input layout: octet 0 holds settings bits (frame limit, chunk size,
// whether onData may destroy the connection, whether the transport fails
// at the end, teardown order); octet 1 the number of action octets that
// follow (modulo 32); then the action octets; the rest are broker bytes,
// after the handshake.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "amqp/channel/channel.h"
#include "amqp/channel/connection.h"
#include "amqp/channel/connection_handler.h"
#include "amqp/channel/deferred_consumer.h"
#include "amqp/channel/deferred_get.h"
#include "amqp/channel/deferred_queue.h"
#include "amqp/channel/deferred_recall.h"
#include "amqp/channel/flags.h"
#include "amqp/channel/reliable.h"
#include "amqp/fields/byte_buffer.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/fields/table.h"
#include "amqp/frames/basic_consume_ok_frame.h"
#include "amqp/frames/channel_open_ok_frame.h"
#include "amqp/frames/confirm_select_ok_frame.h"
#include "amqp/frames/connection_open_ok_frame.h"
#include "amqp/frames/connection_start_frame.h"
#include "amqp/frames/connection_tune_frame.h"
#include "amqp/frames/copied_buffer.h"

// See amqp_frames_fuzz.cpp: an absurd body size must fail its allocation
// (a protocol error) rather than abort the run.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=256"; }

namespace {

constexpr uint32_t limitedMaxFrame = 4096;
constexpr size_t settingsSize = 2;
constexpr size_t maxActions = 32;
constexpr int initialPublications = 3;

// settings bits of octet 0
constexpr uint8_t unlimitedFrames = 0x01;
constexpr uint8_t smallChunks = 0x02;
constexpr uint8_t dataActs = 0x04;
constexpr uint8_t transportFails = 0x08;
constexpr uint8_t connectionFirst = 0x10;

enum Action : uint8_t {
    nothing,
    destroyConnection,
    destroyFirst,
    destroySecond,
    destroyPublisher,
    destroyEverything,
    publish,
    declare,
    closeFirst,
    closeConnection,
    failConnection,
    openChannel,
    acknowledge,
    cancelConsumer,
    closePublisher,
    heartbeat,
    actions
};

const char body[] = "fuzzed body";

// Everything one input works on, owned here so that any callback can
// destroy any of it; unique_ptr::reset clears the pointer before it
// deletes, so a destruction nested in another finds nothing to destroy.
class Rig : public AMQP::ConnectionHandler
{
public:
    Rig(uint8_t settings, std::string script) : _settings(settings), _script(std::move(script)) {}

    std::unique_ptr<AMQP::Connection> connection;
    std::unique_ptr<AMQP::Channel> first;
    std::unique_ptr<AMQP::Channel> second;
    std::unique_ptr<AMQP::Reliable<AMQP::Tagger>> publisher;
    std::vector<std::unique_ptr<AMQP::Channel>> extra;
    uint64_t lastDelivery = 0;

    // Callbacks act only while the client runs on its own (parsing, failing,
    // being destroyed), not while a holder is still chaining setters on a
    // result: a callback that a setter runs at once must not destroy what
    // the chain goes on with.
    bool live = false;

    // A callback ran: the next action of the script.
    void act()
    {
        if (!live || _next >= _script.size()) return;
        perform(static_cast<Action>(static_cast<uint8_t>(_script[_next++]) % actions));
    }

    // onData runs in the middle of a channel's send: the handler may
    // destroy the connection there, nothing else (the transport only
    // writes, and never calls user code from it)
    void onData(AMQP::Connection *, const char *, size_t) override
    {
        if (!(_settings & dataActs) || !live || _next >= _script.size()) return;
        if (static_cast<uint8_t>(_script[_next++]) % actions == destroyConnection) connection.reset();
    }
    void onHeartbeat(AMQP::Connection *) override { act(); }
    void onError(AMQP::Connection *, const char *message) override
    {
        touch(message);
        act();
    }
    void onReady(AMQP::Connection *) override { act(); }
    void onClosed(AMQP::Connection *) override { act(); }

    // Results whose every callback acts.
    template <typename Result> Result &watch(Result &result)
    {
        result.onSuccess([this] { act(); })
            .onError([this](const char *message) {
                touch(message);
                act();
            })
            .onFinalize([this] { act(); });
        return result;
    }

    AMQP::DeferredPublish &publishOne()
    {
        AMQP::Envelope envelope(body, sizeof body - 1);
        return watch(publisher->publish("", "q", envelope))
            .onAck([this] { act(); })
            .onNack([this] { act(); })
            .onLost([this] { act(); });
    }

    void receivers()
    {
        first->onReady([this] { act(); });
        first->onError([this](const char *message) {
            touch(message);
            act();
        });
        watch(first->consume("q", "ctag"))
            .onSuccess([this](const std::string &tag) {
                touch(tag.c_str());
                act();
            })
            .onBegin([this](const std::string &exchange, const std::string &) {
                touch(exchange.c_str());
                act();
            })
            .onSize([this](uint64_t) { act(); })
            .onMetaData([this](const AMQP::MetaData &meta) {
                touch(meta.contentType().c_str());
                act();
            })
            .onData([this](const char *data, size_t size) {
                touch(std::string(data, size).c_str());
                act();
            })
            .onReceived([this](const AMQP::Message &message, uint64_t tag, bool) {
                touch(std::string(message.body(), message.bodySize()).c_str());
                lastDelivery = tag;
                act();
            })
            .onComplete([this](uint64_t, bool) { act(); })
            .onCancelled([this](const std::string &) { act(); });
        watch(first->get("q"))
            .onCount([this](uint32_t) { act(); })
            .onEmpty([this] { act(); })
            .onReceived([this](const AMQP::Message &message, uint64_t, bool) {
                touch(std::string(message.body(), message.bodySize()).c_str());
                act();
            });
        first->recall()
            .onReturned([this](int16_t, const std::string &text) {
                touch(text.c_str());
                act();
            })
            .onReceived([this](const AMQP::Message &message, int16_t, const std::string &) {
                touch(std::string(message.body(), message.bodySize()).c_str());
                act();
            });
        watch(first->declareQueue("pending"));
        watch(second->consume("q", "stream")).onData([this](const char *, size_t) { act(); });
    }

    void makePublisher()
    {
        publisher = std::make_unique<AMQP::Reliable<AMQP::Tagger>>(*second);
        publisher->onError([this](const char *message) {
            touch(message);
            act();
        });
    }

    void teardown()
    {
        if (_settings & connectionFirst) connection.reset();
        publisher.reset();
        first.reset();
        second.reset();
        // a callback may open another channel meanwhile
        while (!extra.empty()) {
            auto channels = std::move(extra);
            extra.clear();
            channels.clear();
        }
        connection.reset();
    }

    size_t checksum = 0;

private:
    void touch(const char *text)
    {
        for (; *text != '\0'; ++text) checksum += static_cast<unsigned char>(*text);
    }

    // The actions that make a request and chain setters on its result.
    static bool chains(Action action)
    {
        return action == publish || action == declare || action == closeFirst || action == cancelConsumer ||
               action == closePublisher;
    }

    // Suspends the actions while a setter chain runs.
    struct Quiet
    {
        Quiet(Rig &rig, bool quiet) : rig(rig), was(rig.live) { rig.live = was && !quiet; }
        ~Quiet() { rig.live = was; }
        Rig &rig;
        bool was;
    };

    void perform(Action action)
    {
        Quiet quiet(*this, chains(action));
        switch (action) {
        case nothing: return;
        case destroyConnection: connection.reset(); return;
        case destroyFirst: first.reset(); return;
        case destroySecond: second.reset(); return;
        case destroyPublisher: publisher.reset(); return;
        case destroyEverything: teardown(); return;
        case publish:
            if (publisher) publishOne();
            return;
        case declare:
            if (first) watch(first->declareQueue("late"));
            return;
        case closeFirst:
            if (first) watch(first->close());
            return;
        case closeConnection:
            if (connection) connection->close();
            return;
        case failConnection:
            if (connection) connection->fail("connection lost");
            return;
        case openChannel:
            if (!connection) return;
            try {
                extra.push_back(std::make_unique<AMQP::Channel>(connection.get()));
            } catch (const std::runtime_error &) {}
            return;
        case acknowledge:
            if (first) first->ack(lastDelivery);
            return;
        case cancelConsumer:
            if (first) watch(first->cancel("ctag"));
            return;
        case closePublisher:
            if (publisher) watch(publisher->close());
            return;
        case heartbeat:
            if (connection) connection->heartbeat();
            return;
        case actions: return;
        }
    }

    uint8_t _settings;
    std::string _script;
    size_t _next = 0;
};

// Feeds bytes as a transport would, while the connection lives; the bytes
// parse did not consume.
std::string feed(Rig &rig, std::string pending)
{
    if (!rig.connection) return pending;
    AMQP::ByteBuffer buffer(pending.data(), pending.size());
    AMQP::Connection *connection = rig.connection.get();
    rig.live = true;
    size_t consumed = connection->parse(buffer);
    rig.live = false;
    return pending.substr(consumed);
}

std::string frame(const AMQP::Frame &frame)
{
    AMQP::CopiedBuffer copy(frame);
    return std::string(copy.data(), copy.size());
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < settingsSize) return 0;
    const uint8_t settings = data[0];
    const size_t actionCount = std::min<size_t>(data[1] % maxActions, size - settingsSize);
    const char *rest = reinterpret_cast<const char *>(data) + settingsSize;
    std::string script(rest, actionCount);
    std::string input(rest + actionCount, size - settingsSize - actionCount);

    Rig rig(settings, script);
    rig.connection = std::make_unique<AMQP::Connection>(&rig, AMQP::Login("guest", "guest"), "/");
    // opened during the handshake: their channel.open waits for open-ok
    rig.first = std::make_unique<AMQP::Channel>(rig.connection.get());
    rig.second = std::make_unique<AMQP::Channel>(rig.connection.get());
    const uint32_t maxFrame = settings & unlimitedFrames ? 0 : limitedMaxFrame;
    feed(rig, frame(AMQP::ConnectionStartFrame(0, 9, AMQP::Table(), "PLAIN", "en_US")));
    feed(rig, frame(AMQP::ConnectionTuneFrame(0, maxFrame, 0)));
    feed(rig, frame(AMQP::ConnectionOpenOKFrame()));
    feed(rig, frame(AMQP::ChannelOpenOKFrame(1)) + frame(AMQP::ChannelOpenOKFrame(2)));

    if (rig.first && rig.second) {
        rig.receivers();
        feed(rig, frame(AMQP::BasicConsumeOKFrame(1, "ctag")));
    }
    if (rig.second && rig.second->usable()) {
        rig.makePublisher();
        feed(rig, frame(AMQP::ConfirmSelectOKFrame(2)));
        for (int i = 0; i < initialPublications && rig.publisher; ++i) rig.publishOne();
        feed(rig, frame(AMQP::BasicConsumeOKFrame(2, "stream")));
    }

    // a transport keeps the unconsumed bytes and appends what arrives next
    const size_t chunk = settings & smallChunks ? 1 + settings % 7 : input.size();
    std::string pending;
    for (size_t offset = 0; offset < input.size() && rig.connection; offset += chunk) {
        pending.append(input, offset, chunk);
        pending = feed(rig, pending);
    }
    rig.live = true;
    if ((settings & transportFails) && rig.connection) rig.connection->fail("connection lost");
    rig.teardown();
    return 0;
}
