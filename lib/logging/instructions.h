#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "event/handlers.h"
#include "event/loop.h"
#include "event/sync_watcher.h"
#include "logging/instruction.h"

namespace Zorvane::Logging {

/**
 *  The queue of instructions of a log thread, owned by its log. Any thread
 *  adds; the loop's thread runs them in order. Once closed, queued and later
 *  instructions are released without running, so no waiter stays blocked.
 *  A function that throws is counted; its waiter is released all the same.
 */
class Instructions : private Event::SyncHandler
{
private:
    std::vector<std::shared_ptr<Instruction>> _queue;
    Event::SyncWatcher _watcher;
    std::mutex _mutex;
    bool _closed = false;
    std::atomic<size_t> _failed{0};

    void onSynchronize() override;

public:
    explicit Instructions(Event::Loop *loop) : _watcher(loop, this) {}
    virtual ~Instructions();

    void add(const std::shared_ptr<Instruction> &instruction);

    // after the loop has stopped: releases every waiting instruction
    void close();

    // the functions that threw
    size_t failed() const { return _failed; }
};

}
