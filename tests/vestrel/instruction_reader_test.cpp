#include "vestrel/instruction_reader.h"

#include <functional>
#include <sstream>
#include <vector>

#include <ev.h>
#include <gtest/gtest.h>

#include "captured_log.h"
#include "event/loop.h"
#include "recording_parent.h"
#include "signing_keys.h"
#include "support/fixtures/files.h"
#include "vestrel/digest.h"

using Zorvane::JSON::Value;

namespace {

// a delivered message whose body is the text, in one piece
struct Delivery
{
    std::string body;
    AMQP::Message message{"", "calls"};

    explicit Delivery(std::string text) : body(std::move(text))
    {
        message.setBodySize(body.size());
        message.append(body.data(), body.size());
    }
};

}

TEST(InstructionReader, InvalidDeliveriesAreAcknowledgedAndLogged)
{
    Support::TempDirectory directory;
    directory.write("signer.key", signingKeys().pem);
    InstructionReader reader(directory.path);
    const std::string cases[] = {
        "",
        "plain words",
        "{",
        R"({"url": "http://example.com/")",
        "null",
        "42",
        R"(["http://example.com/"])",
        R"("http://example.com/")",
        R"({"data": {"a": 1}})",
        R"({"url": "no url at all"})",
        R"({"url": "http://example.com/", "sign": {"id": "k1"}})",
        R"({"url": "http://example.com/", "sign": {"id": "k1", "key": "absent.key"}})",
        R"({"url": "http://example.com/", "sign": {"id": "k1", "key": "/etc/passwd"}})",
        R"({"url": "http://example.com/", "sign": {"id": "k\"1", "key": "signer.key"}})",
        std::string("{\"url\": \"http://example.com/\"\0}", 31),
    };
    uint64_t tag = 100;
    for (const std::string &body : cases) {
        SCOPED_TRACE(body);
        RecordingParent parent;
        CapturedLog log;
        Delivery delivery(body);
        EXPECT_EQ(reader.read(delivery.message, ++tag, &parent), nullptr);
        EXPECT_EQ(parent.events, std::vector<std::string>{"destructed " + std::to_string(tag)});
        std::string lines = log.lines();
        EXPECT_EQ(lines.rfind("[Warning]  [", 0), 0u) << lines;
        // a NUL byte is written as an escape: the line stays text
        std::string logged = body;
        for (size_t at = 0; (at = logged.find('\0', at)) != std::string::npos;) logged.replace(at, 1, "\\x00");
        EXPECT_NE(lines.find("] Invalid JSON input " + logged + "\n"), std::string::npos) << lines;
    }
}

TEST(InstructionReader, TextsTheReaderRefusesAreDroppedWithTheirReason)
{
    Support::TempDirectory directory;
    InstructionReader reader(directory.path);
    struct Case
    {
        std::string body;
        const char *reason;
    } cases[] = {
        {R"({"url": "http://example.com/", "data": {"a\u0000b": 1, "a\u0000c": 2}})",
         "member name holds a NUL at byte 40"},
        {R"({"url\u0000": "http://example.com/"})", "member name holds a NUL at byte 1"},
        {R"({'url': "http://example.com/"})", "single quotes are not JSON at byte 1"},
        {R"({"url": "http://example.com/", /* why */ "data": 1})", "comments are not JSON at byte 31"},
        {R"({"url": "http://example.com/", "data": NaN})", "NaN and Infinity are not JSON at byte 39"},
        {R"({"url": "http://example.com/", "data": [1,],})", "trailing comma at byte 42"},
        {R"({"url": "http://example.com/", "data": 1.})", "number without digits after its point at byte 41"},
    };
    for (const Case &c : cases) {
        const std::string &body = c.body;
        SCOPED_TRACE(body);
        RecordingParent parent;
        CapturedLog log;
        Delivery delivery(body);
        EXPECT_EQ(reader.read(delivery.message, 7, &parent), nullptr);
        EXPECT_EQ(parent.events, std::vector<std::string>{"destructed 7"});
        std::string lines = log.lines();
        EXPECT_EQ(lines.rfind("[Warning]  [", 0), 0u) << lines;
        const size_t reason = lines.find(std::string("] JSON refused: ") + c.reason + "\n");
        const size_t input = lines.find("] Invalid JSON input " + body + "\n");
        EXPECT_NE(reason, std::string::npos) << lines;
        EXPECT_NE(input, std::string::npos) << lines;
        EXPECT_LT(reason, input) << lines;
    }
}

TEST(InstructionReader, ValidDeliveriesBecomeInstructions)
{
    Support::TempDirectory directory;
    directory.write("signer.key", signingKeys().pem);
    InstructionReader reader(directory.path);
    struct Case
    {
        std::string body;
        bool signing;
    };
    const Case cases[] = {
        {R"({"url": "http://example.com/hook"})", false},
        {R"({"url": "http://example.com/hook", "data": "x", "content-type": "text/plain", "extra": [1]})", false},
        {R"({"url": "http://example.com/hook", "sign": {"id": "k1", "key": "signer.key"}})", true},
        {R"(  {"url": "http://example.com/hook"} trailing text)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        RecordingParent parent;
        CapturedLog log;
        {
            Delivery delivery(c.body);
            auto instruction = reader.read(delivery.message, 9, &parent);
            ASSERT_NE(instruction, nullptr);
            EXPECT_EQ(instruction->settlement()->deliveryTag(), 9u);
            EXPECT_EQ(instruction->url().str(), "http://example.com/hook");
            EXPECT_EQ(instruction->key().present(), c.signing);
            EXPECT_TRUE(parent.events.empty());
        }
        EXPECT_EQ(parent.events, std::vector<std::string>{"destructed 9"});
        EXPECT_EQ(log.lines(), "");
    }
}

TEST(InstructionReader, MessageOutlivesTheDeliveryBody)
{
    Support::TempDirectory directory;
    InstructionReader reader(directory.path);
    RecordingParent parent;
    std::shared_ptr<Instruction> instruction;
    {
        Delivery delivery(R"({"url": "http://example.com/", "data": {"a": "b"}})");
        instruction = reader.read(delivery.message, 1, &parent);
        delivery.body.assign(delivery.body.size(), 'x');
    }
    ASSERT_NE(instruction, nullptr);
    EXPECT_STREQ(instruction->data()["a"].c_str(), "b");
}

// The held bytes of an instruction include its form body, which a name
// repeated per element makes many times its text; a body past the limit is
// never made and claims nothing beyond the text; a body that would pass the
// ceiling beside what is held is not taken: the delivery is requeued
TEST(InstructionReader, FormBodyIsCountedUnderTheCeiling)
{
    // a name of 1,000 bytes and 1,000 zeros: a form body of some 1 MB from 3 KB
    std::string text = R"({"url": "http://example.com/", "data": {")" + std::string(1000, 'n') + R"(": [0)";
    for (int i = 1; i < 1000; ++i) text += ",0";
    text += "]}}";
    const size_t body = RequestBody::measure(Value::parse(text)).bytes;
    ASSERT_EQ(body, 1000u * (1000 + 8) + 999);
    struct Case
    {
        size_t limit;
        size_t held;
    };
    const Case cases[] = {
        {body, Zorvane::Rabbit::MemoryCeiling::cost(text.size()) + body -
                   (Zorvane::Rabbit::MemoryCeiling::textCopies - 1) * text.size()},
        {body - 1, Zorvane::Rabbit::MemoryCeiling::cost(text.size())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        Zorvane::Rabbit::MemoryCeiling ceiling(size_t(64) << 20, nullptr, nullptr);
        InstructionReader reader("/nonexistent");
        reader.ceiling(&ceiling);
        reader.bodyLimit(c.limit);
        RecordingParent parent;
        Delivery delivery(text);
        auto instruction = reader.read(delivery.message, 1, &parent);
        ASSERT_NE(instruction, nullptr);
        EXPECT_EQ(instruction->body().bytes, body);
        EXPECT_EQ(ceiling.held(), c.held);
        EXPECT_EQ(instruction->body().passes(reader.bodyLimit()), c.limit < body);
    }
    // beside something held, a body that would pass the ceiling waits for room
    Zorvane::Rabbit::MemoryCeiling ceiling(body, nullptr, nullptr);
    InstructionReader reader("/nonexistent");
    reader.ceiling(&ceiling);
    auto held = ceiling.claim(1);
    RecordingParent parent;
    CapturedLog log;
    Delivery delivery(text);
    EXPECT_EQ(reader.read(delivery.message, 7, &parent), nullptr);
    EXPECT_EQ(parent.events, std::vector<std::string>{"requeued 7"});
    EXPECT_TRUE(ceiling.full());
}

namespace {

// runs the loop until done says so, or for the ceiling's seconds at most
void runUntil(Zorvane::Event::Loop &loop, const std::function<bool()> &done)
{
    constexpr double ceiling = 300;
    const double start = loop.freshTime();
    while (!done() && loop.freshTime() - start < ceiling) ev_run(loop.loop(), EVRUN_ONCE);
}

// an instruction of many values, which takes a while to read
std::string large(size_t values)
{
    std::string text = R"({"url": "http://example.com/", "values": [0)";
    text.reserve(text.size() + 2 * values);
    for (size_t i = 1; i < values; ++i) text += ",0";
    return text + "]}";
}

}

// Given a loop, the reader reads beside it: nothing is read inside the
// call, which only claims the text's cost, and the instructions come on
// the loop afterwards, in the order of their deliveries
TEST(InstructionReader, ReadsBesideTheLoopAndHandsInstructionsOverInOrder)
{
    constexpr size_t values = 200000;
    Zorvane::Event::ThreadLoop loop;
    Zorvane::Rabbit::MemoryCeiling ceiling(size_t(1) << 30, nullptr, nullptr);
    InstructionReader reader("/nonexistent");
    reader.ceiling(&ceiling);
    reader.loop(&loop);
    RecordingParent parent;
    CapturedLog log;
    const std::vector<std::string> bodies = {large(values), "not json", large(values / 2),
                                             R"({"url": "http://example.com/small"})"};
    size_t claimed = 0;
    std::vector<std::shared_ptr<Instruction>> handed;
    for (size_t i = 0; i < bodies.size(); ++i) {
        reader.read(bodies[i], i + 1, &parent,
                    [&](const std::shared_ptr<Instruction> &instruction) { handed.push_back(instruction); });
        claimed += Zorvane::Rabbit::MemoryCeiling::cost(bodies[i].size());
    }
    EXPECT_TRUE(handed.empty());
    EXPECT_TRUE(parent.events.empty());
    EXPECT_EQ(reader.reading(), bodies.size());
    EXPECT_EQ(ceiling.held(), claimed);

    runUntil(loop, [&] { return handed.size() == 3; });
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(reader.reading(), 0u);
    std::vector<uint64_t> tags;
    for (const auto &instruction : handed) tags.push_back(instruction->settlement()->deliveryTag());
    EXPECT_EQ(tags, (std::vector<uint64_t>{1, 3, 4}));
    EXPECT_EQ(parent.events, std::vector<std::string>{"destructed 2"});
    EXPECT_EQ(handed[0]->attempts(), 0u);
    EXPECT_EQ(handed[2]->url().text(), std::string("http://example.com/small"));
    EXPECT_EQ(ceiling.held(), claimed - Zorvane::Rabbit::MemoryCeiling::cost(bodies[1].size()));
    handed.clear();
    EXPECT_EQ(ceiling.held(), 0u);
}

// A stop leaves the reads not begun unmade: their deliveries go back, and their claims with them
TEST(InstructionReader, ReadsNotBegunWhenStoppedGoBack)
{
    Zorvane::Event::ThreadLoop loop;
    Zorvane::Rabbit::MemoryCeiling ceiling(size_t(1) << 30, nullptr, nullptr);
    InstructionReader reader("/nonexistent");
    reader.ceiling(&ceiling);
    reader.loop(&loop);
    reader.stop();
    RecordingParent parent;
    size_t handed = 0;
    for (uint64_t tag = 1; tag <= 2; ++tag)
        reader.read(large(1000), tag, &parent, [&](const std::shared_ptr<Instruction> &) { ++handed; });
    runUntil(loop, [&] { return parent.events.size() == 2; });
    EXPECT_EQ(parent.events, (std::vector<std::string>{"requeued 1", "requeued 2"}));
    EXPECT_EQ(handed, 0u);
    EXPECT_EQ(ceiling.held(), 0u);
}

// A stop gives up the read under way too: its delivery goes back, and nothing is handed over
TEST(InstructionReader, ReadUnderWayWhenStoppedGoesBack)
{
    constexpr size_t values = 999900;
    Zorvane::Event::ThreadLoop loop;
    Zorvane::Rabbit::MemoryCeiling ceiling(size_t(1) << 30, nullptr, nullptr);
    InstructionReader reader("/nonexistent");
    reader.ceiling(&ceiling);
    reader.loop(&loop);
    RecordingParent parent;
    std::vector<uint64_t> handed;
    auto hand = [&](const std::shared_ptr<Instruction> &instruction) {
        handed.push_back(instruction->settlement()->deliveryTag());
    };
    reader.read(R"({"url": "http://example.com/"})", 1, &parent, hand);
    reader.read(large(values), 2, &parent, hand);
    // the first is handed over once read: the thread goes on with the second
    runUntil(loop, [&] { return !handed.empty(); });
    EXPECT_EQ(handed, std::vector<uint64_t>{1});
    reader.stop();
    runUntil(loop, [&] { return parent.events.size() == 2; });
    // the first was let go at once, and acknowledged
    EXPECT_EQ(parent.events, (std::vector<std::string>{"destructed 1", "requeued 2"}));
    EXPECT_EQ(handed, std::vector<uint64_t>{1});
    EXPECT_EQ(reader.reading(), 0u);
}

namespace {

// an instruction of exactly this many bytes (its "data" fills it), or a text that is not JSON
std::string sized(size_t bytes, bool valid)
{
    const std::string head = valid ? R"({"url": "http://example.com/hook", "data": ")" : "not json ";
    const std::string tail = valid ? R"("})" : "";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// what became of one delivery read on one road
struct Outcome
{
    bool within = false;
    std::string text;
    Zorvane::Rabbit::DeliveryTries::Delivery delivery;
    size_t claimed = 0;
    size_t held = 0;
    std::vector<std::string> events;
    bool logged = false;

    bool operator==(const Outcome &other) const
    {
        return text == other.text && delivery.body == other.delivery.body &&
               delivery.redelivered == other.delivery.redelivered && claimed == other.claimed && held == other.held &&
               events == other.events && logged == other.logged;
    }
};

// reads the body on a loop with the given limit for reads on the loop itself (0: all beside it)
Outcome readOn(const std::string &body, size_t loopReadLimit)
{
    Zorvane::Event::ThreadLoop loop;
    Zorvane::Rabbit::MemoryCeiling ceiling(size_t(1) << 30, nullptr, nullptr);
    InstructionReader reader("/nonexistent");
    reader.ceiling(&ceiling);
    reader.loop(&loop);
    reader.loopReadLimit(loopReadLimit);
    RecordingParent parent;
    CapturedLog log;
    Outcome outcome;
    std::shared_ptr<Instruction> handed;
    reader.read(body, 5, true, &parent, [&](const std::shared_ptr<Instruction> &instruction) { handed = instruction; });
    outcome.within = handed || !parent.events.empty();
    runUntil(loop, [&] { return handed || !parent.events.empty(); });
    if (handed) {
        outcome.text = handed->text();
        outcome.delivery = handed->settlement()->delivery();
        outcome.claimed = handed->settlement()->claimed();
    }
    handed.reset();
    // what it claimed goes with it on either road
    outcome.held = ceiling.held();
    outcome.events = parent.events;
    // a long body is logged cut short
    outcome.logged = log.lines().find("Invalid JSON input " + body.substr(0, 40)) != std::string::npos;
    return outcome;
}

}

// A small text with no read before it is read on the loop, within the
// call; a larger one beside it. Either road makes the same of a delivery:
// the instruction, who the delivery is, what it claims, how it is settled
TEST(InstructionReader, SmallTextsReadOnTheLoopComeOutAsBesideIt)
{
    constexpr size_t limit = InstructionReader::defaultLoopReadLimit;
    struct Case
    {
        size_t bytes;
        bool valid;
        bool onLoop;
    };
    const Case cases[] = {
        {100, true, true},    {limit, true, true},       {limit + 1, true, false}, {100, false, true},
        {limit, false, true}, {limit + 1, false, false}, {4 * limit, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.valid ? " valid" : " invalid"));
        const std::string body = sized(c.bytes, c.valid);
        ASSERT_EQ(body.size(), c.bytes);
        const Outcome here = readOn(body, limit);
        const Outcome beside = readOn(body, 0);
        EXPECT_EQ(here.within, c.onLoop);
        EXPECT_FALSE(beside.within);
        EXPECT_TRUE(here == beside);
        EXPECT_EQ(here.events, std::vector<std::string>{"destructed 5"});
        EXPECT_EQ(here.logged, !c.valid);
        EXPECT_EQ(here.text.empty(), !c.valid);
        EXPECT_EQ(here.delivery.redelivered, c.valid);
        EXPECT_EQ(here.delivery.body, c.valid ? Zorvane::Rabbit::DeliveryTries::key(body) : 0u);
        EXPECT_EQ(here.claimed != 0, c.valid);
        EXPECT_EQ(here.held, 0u);
    }
}

// A small text behind a read still under way waits its turn: the instructions come in the order they came
TEST(InstructionReader, SmallTextBehindALargeReadKeepsItsTurn)
{
    Zorvane::Event::ThreadLoop loop;
    InstructionReader reader("/nonexistent");
    reader.loop(&loop);
    RecordingParent parent;
    std::vector<uint64_t> handed;
    auto hand = [&](const std::shared_ptr<Instruction> &instruction) {
        handed.push_back(instruction->settlement()->deliveryTag());
    };
    reader.read(large(200000), 1, &parent, hand);
    reader.read(R"({"url": "http://example.com/small"})", 2, &parent, hand);
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(reader.reading(), 2u);
    runUntil(loop, [&] { return handed.size() == 2; });
    EXPECT_EQ(handed, (std::vector<uint64_t>{1, 2}));
    // none waits now: the next small one is read at once
    reader.read(R"({"url": "http://example.com/next"})", 3, &parent, hand);
    EXPECT_EQ(handed, (std::vector<uint64_t>{1, 2, 3}));
}

// A signed call's body is digested where the instruction is read, beside
// the loop for a large one: the call takes the body and its "Digest" value
// as they were made, and makes no pass over the body on the loop
TEST(InstructionReader, SignedCallsBodyIsDigestedWithTheRead)
{
    for (const bool signing : {false, true}) {
        SCOPED_TRACE(signing ? "signing" : "not signing");
        Zorvane::Event::ThreadLoop loop;
        InstructionReader reader("/nonexistent");
        reader.loop(&loop);
        reader.loopReadLimit(0);
        reader.signing(signing);
        RecordingParent parent;
        std::shared_ptr<Instruction> handed;
        const std::string text =
            R"({"url": "http://example.com/", "data": {"v": ")" + std::string(200000, 'x') + "\"}}";
        reader.read(text, 1, &parent, [&](const std::shared_ptr<Instruction> &instruction) { handed = instruction; });
        runUntil(loop, [&] { return handed != nullptr; });
        ASSERT_TRUE(handed);
        std::string body, contentType, digest;
        ASSERT_TRUE(handed->takeBody(body, contentType, digest));
        EXPECT_EQ(body, "v=" + std::string(200000, 'x'));
        EXPECT_EQ(digest, signing ? Digest(body.data(), body.size()).value() : std::string());
    }
}
