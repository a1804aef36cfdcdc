#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/channel/flags.h"
#include "amqp/channel/reliable.h"
#include "amqp/fields/body_pieces.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/transport/address.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "loop_rig.h"

namespace AMQP::Bodies {

// A body published as three pieces of three strings apart, one owner
// keeping all of them: the broker must give back their concatenation.
struct PiecedBody
{
    std::string first;
    std::string middle;
    std::string last;

    std::string whole() const { return first + middle + last; }
    BodyPieces pieces() const
    {
        return BodyPieces{{first.data(), first.size()}, {middle.data(), middle.size()}, {last.data(), last.size()}};
    }
    // an envelope of the pieces, shared with the owner
    static Envelope envelope(const std::shared_ptr<const PiecedBody> &body)
    {
        Envelope envelope(nullptr, 0);
        envelope.share(body, body->pieces());
        return envelope;
    }
};

// Bodies of size bytes cut at first and second, the borders placed around
// the broker's usual frame payload (131064) and the gather limit (64 KiB)
inline std::vector<std::shared_ptr<const PiecedBody>> piecedBodies()
{
    struct Cut
    {
        size_t size;
        size_t first;
        size_t second;
    };
    constexpr size_t payload = 131064;
    const Cut cuts[] = {
        {1000, 10, 600},                          // under the gather limit: copied together
        {60000, 100, 100},                        // the same, an empty middle
        {65537, 32768, 32769},                    // just over the gather limit
        {300000, 0, payload - 1},                 // an empty first piece
        {300000, payload, payload},               // an empty middle piece on a frame's border
        {300000, payload + 1, 300000},            // an empty last piece
        {400000, payload - 1, 2 * payload - 1},   // borders one before a frame's end
        {400000, payload, 2 * payload},           // borders at a frame's end
        {400000, payload + 1, 2 * payload + 1},   // borders one past a frame's end
        {3 * 1024 * 1024 + 11, 1500000, 1500020}, // a small middle in a large text
    };
    std::vector<std::shared_ptr<const PiecedBody>> bodies;
    for (size_t index = 0; index < std::size(cuts); ++index) {
        const Cut &cut = cuts[index];
        std::string text(cut.size, '\0');
        for (size_t at = 0; at < text.size(); ++at) text[at] = static_cast<char>(at * 11 + index + at / 509);
        bodies.push_back(std::make_shared<const PiecedBody>(PiecedBody{
            text.substr(0, cut.first), text.substr(cut.first, cut.second - cut.first), text.substr(cut.second)}));
    }
    return bodies;
}

// Publishes each body twice through a broker at address into a queue of
// that name: held back (and framed as a copy) while confirm.select is
// unanswered, then shared. What came back, in order; failure holds an
// error of the queue, failures the publications not confirmed.
struct PiecedRoundTrip
{
    std::vector<std::string> received;
    size_t failures = 0;
    std::string failure;
    bool ended = false;

    PiecedRoundTrip(const Address &address, const std::string &queue,
                    const std::vector<std::shared_ptr<const PiecedBody>> &bodies)
    {
        ::Test::Loop loop;
        ::Test::RecordingHandler handler(loop);
        TcpConnection connection(&handler, address);
        std::unique_ptr<TcpChannel> channel;
        std::unique_ptr<Reliable<Tagger>> publisher;
        size_t acks = 0;
        auto publishAll = [&] {
            for (const auto &body : bodies) {
                publisher->publish("", queue, PiecedBody::envelope(body))
                    .onAck([&] {
                        if (++acks < 2 * bodies.size()) return;
                        channel->consume(queue, "", noack).onReceived([&](const Message &message, uint64_t, bool) {
                            received.emplace_back(message.body(), message.bodySize());
                            if (received.size() == 2 * bodies.size()) connection.close();
                        });
                    })
                    .onNack([&] { ++failures; })
                    .onLost([&] { ++failures; });
            }
        };
        handler.hook = [&](TcpConnection *, const std::string &event) {
            if (event != "ready") return;
            channel = std::make_unique<TcpChannel>(&connection);
            auto &declared = channel->declareQueue(queue, exclusive);
            declared.onError([&](const char *message) { failure = message; });
            declared.onSuccess([&] {
                publisher = std::make_unique<Reliable<Tagger>>(*channel);
                publishAll();
                channel->declareQueue(queue, passive).onSuccess(publishAll);
            });
        };
        ended = loop.run(120);
    }

    // everything came back, each the concatenation of its pieces
    void check(const std::vector<std::shared_ptr<const PiecedBody>> &bodies) const
    {
        EXPECT_TRUE(ended) << "the loop did not end";
        EXPECT_EQ(failure, "");
        EXPECT_EQ(failures, 0u);
        ASSERT_EQ(received.size(), 2 * bodies.size());
        for (size_t index = 0; index < received.size(); ++index) {
            SCOPED_TRACE(index);
            const std::string whole = bodies[index % bodies.size()]->whole();
            EXPECT_EQ(received[index].size(), whole.size());
            EXPECT_TRUE(received[index] == whole) << "the bytes differ";
        }
    }
};

}
