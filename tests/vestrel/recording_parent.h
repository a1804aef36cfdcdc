#pragma once
#include <memory>
#include <string>
#include <vector>

#include "vestrel/instruction.h"

/**
 *  An instruction parent that writes down what it is told, in order:
 *  "processed <success|failure> <JSON text>", "destructed <tag>" and
 *  "requeued <tag>". With keep set it holds on to the settlements it is
 *  given, as a pending publication would, until the test lets them go.
 */
class RecordingParent : public Instruction::Parent
{
public:
    std::vector<std::string> events;
    bool keep = false;
    std::vector<std::shared_ptr<Instruction::Settlement>> kept;

    void onProcessed(const std::shared_ptr<const PublishedText> &instruction, bool success,
                     const std::shared_ptr<Instruction::Settlement> &settlement) override
    {
        events.push_back(std::string("processed ") + (success ? "success " : "failure ") + instruction->whole());
        if (keep) kept.push_back(settlement);
    }

    void onDestructed(unsigned long deliveryTag) override
    {
        events.push_back("destructed " + std::to_string(deliveryTag));
    }

    void onRequeued(unsigned long deliveryTag) override { events.push_back("requeued " + std::to_string(deliveryTag)); }
};
