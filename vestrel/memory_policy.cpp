#include "vestrel/memory_policy.h"

#include <memory>
#include <new>
#include <string>

#include "browse/url/log_text.h"
#include "vestrel/global_log.h"
#include "vestrel/publisher.h"

namespace {

// the start of a line about an instruction that ran out of memory
const char *doing(MemoryPolicy::Door door)
{
    switch (door) {
    case MemoryPolicy::Door::read: return "Unable to read an instruction of ";
    case MemoryPolicy::Door::receive: return "Unable to receive an instruction of ";
    case MemoryPolicy::Door::call: break;
    }
    return "Unable to call or record an instruction of ";
}

}

MemoryPolicy::MemoryPolicy(Zorvane::Rabbit::MemoryCeiling *ceiling, Zorvane::Rabbit::RequeueBackoff *backoff,
                           Publisher *publisher)
    : _ceiling(ceiling), _backoff(backoff), _publisher(publisher)
{}

Instruction::Unfit MemoryPolicy::outOfMemory(Instruction::Parent *parent, uint64_t deliveryTag,
                                             const Delivery &delivery, std::string_view body, size_t held, Door door,
                                             std::shared_ptr<const void> owner) noexcept
{
    // its settlement tells nothing any more once the application is gone
    if (_closed) return Instruction::Unfit::requeued;
    const bool lone = alone(held);
    try {
        // 16 bytes of capture: the reject is made without a heap block
        if (!_backoff->hold(delivery, lone, [parent, deliveryTag] { parent->reject(deliveryTag); }))
            return settle(parent, deliveryTag, body, door, std::move(owner));
    } catch (...) {
        // not even its hold could be made: back at once, and its count does not grow
        parent->reject(deliveryTag);
        return Instruction::Unfit::held;
    }
    if (lone) return Instruction::Unfit::held;
    tell(body.size(), door);
    return Instruction::Unfit::waiting;
}

bool MemoryPolicy::unheld(Instruction::Parent *parent, uint64_t deliveryTag, const Delivery &delivery, size_t size,
                          std::string_view queue) noexcept
{
    if (_closed) {
        parent->reject(deliveryTag);
        return true;
    }
    // what it would claim held: the others' holdings cannot explain a want of less than that
    const bool lone = !_ceiling || _ceiling->aloneUnclaimed(Zorvane::Rabbit::MemoryCeiling::cost(size));
    try {
        if (!_backoff->hold(delivery, lone, [parent, deliveryTag] { parent->reject(deliveryTag); })) {
            told(size, true, queue);
            return false;
        }
    } catch (...) {
        // not even its hold could be made: back at once, and its count does not grow
        parent->reject(deliveryTag);
        return true;
    }
    if (lone) told(size, false, queue);
    else tell(size, Door::receive);
    return true;
}

void MemoryPolicy::told(size_t size, bool spent, std::string_view queue) noexcept
{
    using Zorvane::Rabbit::RequeueBackoff;
    try {
        const std::string from =
            queue.empty() ? std::string() : " from overflow queue " + Zorvane::Browse::LogText(queue).str();
        if (!spent)
            global::log.proxy(global::warning) << doing(Door::receive) << size << " bytes" << from
                                               << ": out of memory; its delivery is requeued" << std::endl;
        else
            global::log.proxy(global::critical)
                << doing(Door::receive) << size << " bytes" << from << ": out of memory " << RequeueBackoff::ownTries
                << " times; its body was never held, so it cannot be published as a failure: it is rejected "
                   "without requeue (dead-lettered where its queue has a dead-letter exchange, else dropped by "
                   "RabbitMQ)"
                << std::endl;
    } catch (...) {}
}

void MemoryPolicy::tell(size_t size, Door door) noexcept
{
    try {
        global::log.proxy(global::warning) << doing(door) << size
                                           << " bytes: out of memory while others held memory; its delivery is "
                                              "requeued, uncounted"
                                           << std::endl;
    } catch (...) {}
}

Instruction::Unfit MemoryPolicy::settle(Instruction::Parent *parent, uint64_t deliveryTag, std::string_view body,
                                        Door door, std::shared_ptr<const void> owner)
{
    using Zorvane::Rabbit::RequeueBackoff;
    // read again it would cost as much again, with no more hope: its record goes where failures go
    auto settlement = std::make_shared<Instruction::Settlement>(parent, deliveryTag);
    bool published = false;
    try {
        published = _publisher->unread(body, settlement, std::move(owner));
    } catch (...) {
        // not even its copy could be made: the caller sends it back, and its count starts over
        settlement->handOver();
        throw;
    }
    try {
        if (!published)
            global::log.proxy(global::critical)
                << doing(door) << body.size() << " bytes: out of memory " << RequeueBackoff::ownTries
                << " times, and failure-routingkey is empty: it is dropped" << std::endl;
        else
            global::log.proxy(global::warning)
                << doing(door) << body.size() << " bytes: out of memory " << RequeueBackoff::ownTries
                << " times; it is published unchanged as a failure" << std::endl;
    } catch (...) {}
    return Instruction::Unfit::settled;
}

void MemoryPolicy::settled(const Delivery &delivery) noexcept
{
    if (!_closed) _backoff->forget(delivery);
}
