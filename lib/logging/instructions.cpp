/*
 * Queues instructions from any thread and wakes the loop, whose thread takes the whole queue and
 * runs each in order; after close, instructions are only finished, never run.
 */
#include "logging/instructions.h"

namespace Zorvane::Logging {

void Instructions::add(const std::shared_ptr<Instruction> &instruction)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_closed) {
            _queue.push_back(instruction);
            _watcher.synchronize();
            return;
        }
    }
    // the loop is gone: nothing will run it
    instruction->finish();
}

void Instructions::onSynchronize()
{
    std::vector<std::shared_ptr<Instruction>> taken;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The functions run after the lock is given up, so an instruction may add another.
        taken.swap(_queue);
    }
    for (const auto &instruction : taken) {
        if (!instruction->run()) ++_failed;
    }
}

void Instructions::close()
{
    std::vector<std::shared_ptr<Instruction>> taken;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = true;
        taken.swap(_queue);
    }
    for (const auto &instruction : taken) instruction->finish();
}

Instructions::~Instructions() { close(); }

}
