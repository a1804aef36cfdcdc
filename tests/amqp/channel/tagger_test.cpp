/*
 * Tests a Tagger-based Reliable publisher against a FakeBroker that plays the broker. Each test
 * brings a connection past its handshake, opens channel 1 and enables confirms. It then feeds
 * scripted ack, nack and close frames as bytes and checks the order of the ack, nack, lost and
 * error texts recorded for each publication. ConfirmedChannel does the setup: TaggerTest mixes it
 * into a gtest fixture, and the table-driven tests build a fresh one per case. Every event goes
 * through broker.record, so broker.hook can act inside a callback, for example by destroying the
 * publisher mid-report.
 */
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "../fake_broker.h"
#include "amqp/channel/channel.h"
#include "amqp/channel/connection.h"
#include "amqp/channel/reliable.h"
#include "amqp/fields/envelope.h"
#include "amqp/frames/basic_ack_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/basic_nack_frame.h"
#include "amqp/frames/basic_publish_frame.h"
#include "amqp/frames/body_frame.h"
#include "amqp/frames/channel_close_frame.h"
#include "amqp/frames/channel_close_ok_frame.h"
#include "amqp/frames/channel_open_ok_frame.h"
#include "amqp/frames/confirm_select_ok_frame.h"
#include "amqp/frames/connection_close_ok_frame.h"
#include "support/fixtures/untouched_memory.h"

using namespace AMQP;
using Test::bytes;
using Test::FakeBroker;
using Names = std::vector<std::string>;

namespace {

// A Reliable publisher on channel 1 of a connection past its handshake,
// driven by a FakeBroker; each publication's outcome lands in the events.
struct ConfirmedChannel
{
    FakeBroker broker;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Channel> channel;
    std::unique_ptr<Reliable<Tagger>> reliable;
    // A reference into the broker, so the fixture's records and the connection handler's own
    // records share one list; it works because broker is declared, and so built, before this
    // member.
    std::vector<std::string> &events = broker.events;
    Envelope envelope{"body", 4};

    // The order matters. The channel exists before ChannelOpenOK is fed, and the Reliable exists
    // before ConfirmSelectOK, so each reply finds the request it answers. The final takeBytes and
    // clear drop all setup output, so a test sees only its own frames and events.
    ConfirmedChannel()
    {
        connection = std::make_unique<Connection>(&broker, Login("guest", "guest"), "/");
        broker.handshake(*connection);
        channel = std::make_unique<Channel>(connection.get());
        feed(bytes(ChannelOpenOKFrame(1)));
        reliable = std::make_unique<Reliable<Tagger>>(*channel);
        feed(bytes(ConfirmSelectOKFrame(1)));
        broker.takeBytes();
        events.clear();
    }

    size_t feed(const std::string &data) { return FakeBroker::feed(*connection, data); }
    void record(const std::string &event) { broker.record(event); }
    // Every publication registers all four outcomes under its name, so the event list shows which
    // one settled and how; the lambdas capture this, so the fixture must outlive the publication.
    DeferredPublish &publish(const std::string &name)
    {
        return reliable->publish("", "q", envelope)
            .onAck([this, name] { record(name + " ack"); })
            .onNack([this, name] { record(name + " nack"); })
            .onLost([this, name] { record(name + " lost"); })
            .onError([this, name](const char *message) { record(name + " error: " + message); });
    }
};

struct TaggerTest : ::testing::Test, ConfirmedChannel
{};

}

// A second Tagger on its own channel numbers its publications from 1, independently of the
// fixture's publisher on channel 1.
TEST_F(TaggerTest, TagsCountPublicationsFromOne)
{
    Channel other(connection.get());
    Tagger tagger(other);
    EXPECT_EQ(tagger.publish("", "q", envelope), 1u);
    EXPECT_EQ(tagger.publish("", "q", envelope), 2u);
    EXPECT_EQ(tagger.publish("", "q", envelope), 3u);
}

TEST_F(TaggerTest, ConfirmedPublicationReachesTheTransportInOneWrite)
{
    // Reset so the count covers only this publication: publish, header and body must arrive in a
    // single onData call.
    broker.writes = 0;
    publish("first");
    EXPECT_EQ(broker.writes, 1u);
    EXPECT_EQ(broker.takeBytes(),
              bytes(BasicPublishFrame(1, "", "q"), BasicHeaderFrame(1, envelope), BodyFrame(1, envelope.body(), 4)));
}

// Trace: tags 1 to 5. A multiple ack of 3 settles 1, 2 and 3, leaving 4 and 5. A single ack of 5
// settles only 5, and an ack of 9 matches nothing, leaving 1. The nack of 4 reports nack and then
// lost.
TEST_F(TaggerTest, MultipleAcksSettleInOrderAndNacksAreLost)
{
    for (const char *name : {"1", "2", "3", "4", "5"}) publish(name);
    feed(bytes(BasicAckFrame(1, 3, true)));
    EXPECT_EQ(reliable->unacknowledged(), 2u);
    feed(bytes(BasicAckFrame(1, 5, false), BasicAckFrame(1, 9, false)));
    EXPECT_EQ(reliable->unacknowledged(), 1u);
    feed(bytes(BasicNackFrame(1, 4, false, true)));
    EXPECT_EQ(events, (Names{"1 ack", "2 ack", "3 ack", "5 ack", "4 nack", "4 lost"}));
    EXPECT_EQ(reliable->unacknowledged(), 0u);
}

// Acks leave tags 4 and 6 outstanding. Close sends nothing while they are outstanding. The
// broker's channel.close then reports each outstanding publication as lost and error in tag order,
// then fails the pending close, then reaches the publisher's handler. After that, publication 7 is
// refused at once.
TEST_F(TaggerTest, ChannelFailureLosesOutstandingAndFailsThePendingClose)
{
    for (const char *name : {"1", "2", "3", "4", "5", "6"}) publish(name);
    feed(bytes(BasicAckFrame(1, 3, true), BasicAckFrame(1, 5, false)));
    events.clear();
    broker.takeBytes();
    reliable->onError([&](const char *message) { record(std::string("tagger: ") + message); });
    reliable->close().onSuccess([&] { record("close ok"); }).onError([&](const char *message) {
        record(std::string("close error: ") + message);
    });
    EXPECT_TRUE(broker.take().empty());
    feed(bytes(ChannelCloseFrame(1, 406, "PRECONDITION_FAILED", 60, 40)));
    EXPECT_EQ(events, (Names{"4 lost", "4 error: PRECONDITION_FAILED", "6 lost", "6 error: PRECONDITION_FAILED",
                             "close error: PRECONDITION_FAILED", "tagger: PRECONDITION_FAILED"}));
    EXPECT_EQ(reliable->unacknowledged(), 0u);
    events.clear();
    publish("7");
    EXPECT_EQ(events, (Names{"7 lost", "7 error: Frame could not be sent"}));
}

TEST_F(TaggerTest, CloseWaitsForTheLastConfirm)
{
    publish("1");
    publish("2");
    Deferred &close = reliable->close();
    close.onSuccess([&] { record("close ok"); });
    EXPECT_EQ(&reliable->close(), &close);
    publish("late");
    broker.takeBytes();
    feed(bytes(BasicAckFrame(1, 1, false)));
    EXPECT_TRUE(broker.take().empty());
    feed(bytes(BasicAckFrame(1, 2, false)));
    EXPECT_EQ(broker.takeNames(), (Names{"channel.close"}));
    feed(bytes(ChannelCloseOKFrame(1)));
    EXPECT_EQ(events, (Names{"late lost", "late error: Frame could not be sent", "1 ack", "2 ack", "close ok"}));
}

// The refused publication takes no tag: one stays outstanding, and a multiple ack up to 5 settles
// only "1".
TEST_F(TaggerTest, RefusedPublicationIsNeverSettledByAnAck)
{
    publish("1");
    channel->close();
    publish("refused");
    EXPECT_EQ(reliable->unacknowledged(), 1u);
    feed(bytes(BasicAckFrame(1, 5, true)));
    EXPECT_EQ(events, (Names{"refused lost", "refused error: Frame could not be sent", "1 ack"}));
}

// The channel's own close-ok, not the broker's close, ends the outstanding publication, with its
// own reason.
TEST_F(TaggerTest, ChannelClosedUnderneathLosesWhatWasOutstanding)
{
    publish("1");
    channel->close();
    feed(bytes(ChannelCloseOKFrame(1)));
    EXPECT_EQ(events, (Names{"1 lost", "1 error: Channel has been closed"}));
}

// The hook destroys the publisher inside the report of tag 2. The rest of the multiple ack, tag 3,
// is still reported, and tag 4 is reported lost rather than silently dropped.
TEST_F(TaggerTest, DestroyedWhileReportingStillReportsEveryPublication)
{
    for (const char *name : {"1", "2", "3", "4"}) publish(name);
    broker.hook = [&](const std::string &event) {
        if (event == "2 ack") reliable.reset();
    };
    feed(bytes(BasicAckFrame(1, 3, true)));
    EXPECT_FALSE(reliable);
    EXPECT_EQ(events, (Names{"1 ack", "2 ack", "3 ack", "4 lost", "4 error: Publisher has been destroyed"}));
}

// A single ack of 2 leaves 1 and 3 outstanding; destruction reports them lost in tag order.
TEST_F(TaggerTest, DestroyedOutsideAReportLosesEveryOutstandingPublication)
{
    for (const char *name : {"1", "2", "3"}) publish(name);
    feed(bytes(BasicAckFrame(1, 2, false)));
    events.clear();
    reliable.reset();
    EXPECT_EQ(events, (Names{"1 lost", "1 error: Publisher has been destroyed", "3 lost",
                             "3 error: Publisher has been destroyed"}));
    // the channel no longer reaches the destroyed publisher
    feed(bytes(BasicAckFrame(1, 3, true)));
    // Still 4: the later ack changed nothing.
    EXPECT_EQ(events.size(), 4u);
}

// Both publications are refused on a closed channel, yet their references stay usable for
// attaching callbacks afterwards.
TEST_F(TaggerTest, EveryRefusedPublicationReportsLostAndStaysValidUntilThen)
{
    channel->close();
    DeferredPublish &first = reliable->publish("", "q", envelope);
    DeferredPublish &second = reliable->publish("", "q", envelope);
    // A refused publication converts to false.
    EXPECT_FALSE(first);
    // a user that watches only lost hears of the refusal
    first.onLost([&] { record("first lost"); });
    second.onLost([&] { record("second lost"); }).onError([&](const char *message) {
        record(std::string("second error: ") + message);
    });
    // Attached after the refusal and never called; the later ack reaches neither refused
    // publication.
    first.onAck([&] { record("first ack"); });
    feed(bytes(BasicAckFrame(1, 5, true)));
    EXPECT_EQ(events, (Names{"first lost", "second lost", "second error: Frame could not be sent"}));
    EXPECT_EQ(reliable->unacknowledged(), 0u);
}

TEST(TaggerRefusal, EveryPublicationRefusedAtOnceNamesWhy)
{
    // the publisher's own reason for a log line; the result's error keeps
    // the text of a frame that could not be sent
    struct Case
    {
        const char *name;
        std::function<void(ConfirmedChannel &)> before;
        std::string routingKey;
        // 0 leaves the headers unset; otherwise one header value of this many bytes is set.
        size_t headerValue;
        const char *expected;
    };
    // The first four cases put the channel, connection or publisher into a state that refuses. The
    // last two build a publication that cannot fit: 256 bytes exceeds the 255-byte field, and
    // 200000 bytes of properties exceeds the 131072 frame size that handshake sets by default.
    const Case cases[] = {
        {"a closing channel", [](ConfirmedChannel &open) { open.channel->close(); }, "q", 0, "Channel is closing down"},
        {"a channel the broker closed",
         [](ConfirmedChannel &open) { open.feed(bytes(ChannelCloseFrame(1, 404, "NOT_FOUND", 60, 40))); }, "q", 0,
         "Channel is not linked to a connection"},
        {"a closing connection", [](ConfirmedChannel &open) { open.connection->close(); }, "q", 0,
         "the AMQP connection takes no more frames"},
        {"a closing publisher", [](ConfirmedChannel &open) { open.reliable->close(); }, "q", 0,
         "the publisher is closing"},
        {"a routing key beyond its field", [](ConfirmedChannel &) {}, std::string(256, 'k'), 0,
         "exchange or routing key longer than 255 bytes"},
        {"properties beyond the frame size", [](ConfirmedChannel &) {}, "q", 200000,
         "publish or header frame larger than the connection's frame size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfirmedChannel open;
        c.before(open);
        Envelope envelope("body", 4);
        if (c.headerValue > 0) {
            Table headers;
            headers["large"] = std::string(c.headerValue, 'h');
            envelope.setHeaders(headers);
        }
        std::string error;
        DeferredPublish &result = open.reliable->publish("", c.routingKey, envelope);
        EXPECT_FALSE(result);
        // refusal() gives the publisher's specific reason. The handler attached afterwards still
        // receives the generic text before the next line runs.
        ASSERT_NE(open.reliable->refusal(), nullptr);
        EXPECT_STREQ(open.reliable->refusal(), c.expected);
        result.onError([&](const char *message) { error = message; });
        EXPECT_EQ(error, "Frame could not be sent");
    }
    // one that went has no refusal
    ConfirmedChannel open;
    // On a fresh, untouched channel, a successful publication clears any refusal.
    EXPECT_TRUE(open.reliable->publish("", "q", open.envelope));
    EXPECT_EQ(open.reliable->refusal(), nullptr);
}

TEST(TaggerLifetime, ConnectionEndLosesWhatWasOutstanding)
{
    struct Case
    {
        const char *name;
        std::function<void(ConfirmedChannel &)> end;
        Names events;
    };
    // An orderly close also reaches the handler's onClosed, hence "closed" at the end. Destroying
    // the connection records no "closed". In both cases, the publication losses come before the
    // publisher's own error.
    const Case cases[] = {
        {"orderly close",
         [](ConfirmedChannel &t) {
             t.connection->close();
             t.feed(bytes(ConnectionCloseOKFrame()));
         },
         {"1 lost", "1 error: connection closed", "tagger: connection closed", "closed"}},
        {"destroyed",
         [](ConfirmedChannel &t) { t.connection.reset(); },
         {"1 lost", "1 error: connection closed", "tagger: connection closed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConfirmedChannel t;
        t.publish("1");
        t.reliable->onError([&t](const char *message) { t.record(std::string("tagger: ") + message); });
        c.end(t);
        EXPECT_EQ(t.events, c.events);
        EXPECT_EQ(t.reliable->unacknowledged(), 0u);
    }
}

TEST(TaggerConstruction, RefusedConfirmSelectThrows)
{
    FakeBroker broker;
    Connection connection(&broker, Login("guest", "guest"), "/");
    broker.handshake(connection);
    Channel channel(&connection);
    // The channel is already closing, so enabling confirms fails and the constructor throws rather
    // than yielding a Tagger.
    channel.close();
    try {
        Tagger tagger(channel);
        FAIL();
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "could not enable publisher confirms");
    }
}

TEST(TaggerMemory, PublicationHeldBackThatMemoryCannotCopyIsRefusedWholeAndNamed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under ASan or TSan an unserved allocation ends the process instead of throwing, so the
    // refusal could not be observed.
    GTEST_SKIP() << "the sanitizers end the program on an allocation they cannot serve";
#endif
    // While confirm.select waits for its reply the channel holds frames
    // back as copies. A body of a gigabyte (its pages never touched) cannot
    // be copied under a ceiling a little above what the process maps now.
    constexpr size_t hugeSize = size_t(1) << 30;
    // The block is mapped but never written, so it costs address space and not resident memory.
    Support::UntouchedMemory huge(hugeSize);
    ASSERT_NE(huge.data(), nullptr);
    FakeBroker broker;
    auto connection = std::make_unique<Connection>(&broker, Login("guest", "guest"), "/");
    broker.handshake(*connection);
    Channel channel(connection.get());
    FakeBroker::feed(*connection, bytes(ChannelOpenOKFrame(1)));
    // ConfirmSelectOK is not fed yet, so confirm.select is still waiting and publications are held
    // back as copies.
    Reliable<Tagger> reliable(channel);
    broker.takeBytes();
    std::vector<std::string> events;
    auto track = [&](DeferredPublish &publication, const std::string &name) {
        publication.onAck([&, name] { events.push_back(name + " ack"); })
            .onLost([&, name] { events.push_back(name + " lost"); })
            .onError([&, name](const char *message) { events.push_back(name + " error: " + message); });
    };
    Envelope before("before", 6);
    track(reliable.publish("", "q", before), "before");

    // The first statm field is the process's total size in pages, and it already includes the
    // gigabyte block. Capping address space at that size plus 128 MiB therefore leaves no room for
    // a second gigabyte when the body is copied.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    ASSERT_GT(pages, 0u);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &previous), 0);
    rlimit ceiling = previous;
    ceiling.rlim_cur = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (size_t(128) << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &ceiling), 0);
    bool thrown = false;
    try {
        track(reliable.publish("", "q", Envelope(huge.data(), hugeSize)), "huge");
    } catch (const std::bad_alloc &) {
        thrown = true;
    }
    // Restored before any further assertion, so a failure here cannot leave the rest of the
    // process under the cap.
    setrlimit(RLIMIT_AS, &previous);
    // Running out of memory must surface as a refused publication, not as an escaping bad_alloc.
    EXPECT_FALSE(thrown);
    Envelope after("after", 5);
    track(reliable.publish("", "q", after), "after");

    // the reply releases what was held: the two whole publications only
    FakeBroker::feed(*connection, bytes(ConfirmSelectOKFrame(1)));
    EXPECT_EQ(broker.takeNames(), (Names{"basic.publish", "header", "body", "basic.publish", "header", "body"}));
    // Only "before" and "after" took tags 1 and 2, so a multiple ack of 2 settles both. The huge
    // publication's loss was reported when it was refused.
    FakeBroker::feed(*connection, bytes(BasicAckFrame(1, 2, true)));
    EXPECT_EQ(events, (Names{"huge lost", "huge error: out of memory", "before ack", "after ack"}));
    EXPECT_TRUE(channel.usable());
}
