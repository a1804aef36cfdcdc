#pragma once
#include "vestrel/instruction.h"
#include <string>
#include <vector>

/**
 *  An instruction parent that writes down what it is told, in order:
 *  "destructed <tag>", "requeued <tag>" and "processed <success|failure> <JSON text>".
 */
class RecordingParent : public Instruction::Parent
{
public:
    std::vector<std::string> events;

    void onProcessed(const Zorvane::JSON::Value &instruction, bool success) override
    {
        events.push_back(std::string("processed ") + (success ? "success " : "failure ") + instruction.json());
    }

    void onDestructed(unsigned long deliveryTag) override
    {
        events.push_back("destructed " + std::to_string(deliveryTag));
    }

    void onRequeued(unsigned long deliveryTag) override { events.push_back("requeued " + std::to_string(deliveryTag)); }
};
