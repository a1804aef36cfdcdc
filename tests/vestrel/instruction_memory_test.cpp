#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "event/loop.h"
#include "rabbit/memory_ceiling.h"
#include "rabbit/requeue_backoff.h"
#include "recording_parent.h"
#include "support/fixtures/failing_new.h"
#include "vestrel/instruction.h"
#include "vestrel/memory_policy.h"

using Zorvane::JSON::Value;

namespace {

// a publication that takes the text it is given, as the AMQP output does, and then runs out of memory;
// from then on nothing as large as the text can be had
class FailingPublication : public RecordingParent
{
public:
    std::shared_ptr<const void> writing;
    std::unique_ptr<Support::FailingNew> failing;

    void onProcessed(const std::shared_ptr<const PublishedText> &instruction, bool,
                     const std::shared_ptr<Instruction::Settlement> &) override
    {
        writing = instruction;
        failing = std::make_unique<Support::FailingNew>(static_cast<size_t>(instruction->size() / 2));
        throw std::bad_alloc();
    }
};

}

// A large instruction's text is joined with its result where it lies and
// shared with the publication that writes it. When that publication runs
// out of memory and so does the copy back of the text, the memory policy
// is never handed an empty text to publish as a failure: the delivery goes
// back to its queue as it came. Before, the text was left empty and the
// failure road would have published an empty text.
TEST(InstructionMemory, ResultThatRunsOutOfMemoryTwiceNeverLeavesAnEmptyTextForTheFailureRoad)
{
    Zorvane::Event::ThreadLoop loop;
    Zorvane::Rabbit::MemoryCeiling ceiling(size_t(1) << 30, nullptr, nullptr);
    // others hold memory: the policy, when it hears of the delivery, lets it wait and tells its size
    auto others = ceiling.claim(4096);
    Zorvane::Rabbit::RequeueBackoff backoff(&loop, [](const std::string &) {});
    MemoryPolicy memory(&ceiling, &backoff, nullptr);
    FailingPublication parent;
    CapturedLog log;
    const Value message =
        Value::parse(R"({"url": "http://example.com/", "data": ")" + std::string(2 << 20, 'x') + R"("})");
    Preparation prepared = Preparation::of(message, RequestBody::defaultLimit);
    const size_t size = prepared.text.size();
    {
        auto instruction = std::make_shared<Instruction>(&parent, std::move(prepared), 9, KeyDirectory("/nonexistent"),
                                                         nullptr, &memory, MemoryPolicy::Delivery{77, false});
        instruction->result("code", Value(200));
    }
    parent.failing.reset();
    const std::string lines = log.lines();
    EXPECT_EQ(lines.find("instruction of 0 bytes"), std::string::npos) << lines;
    // heard of by the policy, it would be with its text whole; sent back, it goes through its settlement
    const bool toldWhole = lines.find("instruction of " + std::to_string(size) + " bytes") != std::string::npos;
    const bool requeued = parent.events == std::vector<std::string>{"requeued 9"};
    EXPECT_TRUE(toldWhole || requeued) << lines;
    // the publication still writes the joined text, untouched
    parent.writing.reset();
    memory.close();
    backoff.stop();
}
