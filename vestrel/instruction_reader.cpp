#include "vestrel/instruction_reader.h"

#include <exception>
#include <new>
#include <string_view>

#include "browse/url/log_text.h"
#include "json/reader.h"
#include "json/value.h"
#include "vestrel/global_log.h"
#include "vestrel/request_body.h"

std::shared_ptr<Instruction> InstructionReader::read(const AMQP::Message &message, uint64_t deliveryTag,
                                                     Instruction::Parent *parent) const
{
    // a body of size 0 is empty: its bytes are not read up to some NUL that
    // may not be there
    return read(std::string_view(message.body() ? message.body() : "", message.body() ? message.bodySize() : 0),
                deliveryTag, parent);
}

std::shared_ptr<Instruction> InstructionReader::read(std::string_view body, uint64_t deliveryTag,
                                                     Instruction::Parent *parent) const
{
    // taken only when it fits under the ceiling, or when nothing is held
    if (_ceiling && !_ceiling->room(Zorvane::Rabbit::MemoryCeiling::cost(body.size()))) {
        requeue(deliveryTag, parent);
        return nullptr;
    }
    return here(body, deliveryTag, Delivery{}, false, nullptr, parent);
}

std::shared_ptr<Instruction> InstructionReader::here(std::string_view body, uint64_t deliveryTag,
                                                     const Delivery &delivery, bool keyed,
                                                     const std::atomic<bool> *stopped,
                                                     Instruction::Parent *parent) const
{
    Reading reading;
    reading.delivery = delivery;
    reading.keyed = keyed;
    reading.bodyLimit = _bodyLimit;
    reading.signing = _signing;
    reading.stopped = stopped;
    // read before this call returns: the delivery's bytes need no copy
    reading.seen = body;
    std::unique_ptr<Zorvane::Rabbit::MemoryCeiling::Claim> claim;
    try {
        claim = _ceiling ? _ceiling->claim(Zorvane::Rabbit::MemoryCeiling::cost(body.size())) : nullptr;
    } catch (const std::bad_alloc &) {
        // not even its claim could be made
        if (!reading.keyed) reading.delivery.body = Zorvane::Rabbit::DeliveryTries::key(body);
        unread(body, reading.delivery, deliveryTag, parent, 0);
        return nullptr;
    }
    prepare(reading);
    return finish(reading, deliveryTag, parent, std::move(claim));
}

void InstructionReader::post(std::string_view body, std::shared_ptr<const std::string> shared, uint64_t deliveryTag,
                             const Delivery &delivery, bool keyed, Instruction::Parent *parent, Read then)
{
    if (_ceiling && !_ceiling->room(Zorvane::Rabbit::MemoryCeiling::cost(body.size())))
        return requeue(deliveryTag, parent);
    // a small text is read at once when none waits before it: its read is bounded, and a hand-off costs more
    if (!_worker || (body.size() <= _loopReadLimit && _loopReadLimit != 0 && _worker->pending() == 0)) {
        auto instruction = here(body, deliveryTag, delivery, keyed, &_stopped, parent);
        if (instruction) then(instruction);
        return;
    }
    try {
        // a text the message cannot share is copied: the message goes with this call
        auto reading = std::make_shared<Reading>();
        reading->kept = shared ? std::move(shared) : std::make_shared<const std::string>(body);
        reading->bodyLimit = _bodyLimit;
        reading->signing = _signing;
        reading->stopped = &_stopped;
        reading->delivery = delivery;
        reading->keyed = keyed;
        // claimed at once: the deliveries that wait to be read count as held
        auto claim = std::make_shared<std::unique_ptr<Zorvane::Rabbit::MemoryCeiling::Claim>>(
            _ceiling ? _ceiling->claim(Zorvane::Rabbit::MemoryCeiling::cost(body.size())) : nullptr);
        _worker->post([reading] { prepare(*reading); },
                      [this, reading, deliveryTag, parent, claim, then = std::move(then)] {
                          auto instruction = finish(*reading, deliveryTag, parent, std::move(*claim));
                          if (instruction) then(instruction);
                      });
    } catch (const std::bad_alloc &) {
        // not even its copy could be made: what it claimed went with it
        Delivery known = delivery;
        if (!keyed) known.body = Zorvane::Rabbit::DeliveryTries::key(body);
        unread(body, known, deliveryTag, parent, 0);
    }
}

void InstructionReader::loop(Zorvane::Event::Loop *loop) { _worker = std::make_unique<Zorvane::Event::Worker>(loop); }

void InstructionReader::prepare(Reading &reading) noexcept
{
    if (reading.stopped && *reading.stopped) {
        reading.skipped = true;
        return;
    }
    // who it is should it come back: known by its body, with what the broker said of it
    if (!reading.keyed) reading.delivery.body = Zorvane::Rabbit::DeliveryTries::key(reading.text());
    reading.keyed = true;
    try {
        Zorvane::JSON::Reader reader(reading.text());
        // a stop gives up the read under way too: its delivery goes back like those not begun
        reader.stopWhen(reading.stopped);
        // the values go when this ends: here, on the thread that read them
        const auto value = Zorvane::JSON::Value::adopt(reader.read());
        reading.refusal = reader.refusal();
        if (reading.refusal.is(Zorvane::JSON::Reader::stopped)) {
            reading.skipped = true;
            return;
        }
        if (!value.isNull()) reading.prepared = Preparation::of(value, reading.bodyLimit, reading.signing);
    } catch (const std::bad_alloc &) {
        reading.prepared.reset();
        reading.refusal = {Zorvane::JSON::Reader::noMemory, 0};
    } catch (const std::exception &) {
        // as invalid as a text without JSON
        reading.prepared.reset();
    }
}

std::shared_ptr<Instruction>
InstructionReader::finish(Reading &reading, uint64_t deliveryTag, Instruction::Parent *parent,
                          std::unique_ptr<Zorvane::Rabbit::MemoryCeiling::Claim> claim) const
{
    if (reading.skipped) {
        claim.reset();
        parent->onRequeued(deliveryTag);
        return nullptr;
    }
    try {
        if (reading.prepared) {
            // a body past the limit is never made: it claims nothing
            const RequestBody::Size &size = reading.prepared->size;
            const size_t cost =
                Zorvane::Rabbit::MemoryCeiling::cost(reading.text().size(), size.passes(_bodyLimit) ? 0 : size.bytes);
            const size_t more = claim && cost > claim->bytes() ? cost - claim->bytes() : 0;
            if (claim && !_ceiling->room(more, *claim)) {
                claim.reset();
                requeue(deliveryTag, parent);
                return nullptr;
            }
            if (claim) claim->grow(more);
            // what the instruction keeps is the written document: the text it came as goes
            auto instruction = std::make_shared<Instruction>(parent, std::move(*reading.prepared), deliveryTag, _keys,
                                                             std::move(claim), _memory, reading.delivery);
            reading.kept.reset();
            return instruction;
        }
    } catch (const std::bad_alloc &) {
        reading.refusal = {Zorvane::JSON::Reader::noMemory, 0};
    } catch (const std::exception &) {
        // an unusable key or URL: the delivery is as invalid as one without JSON
    }
    if (reading.refusal.is(Zorvane::JSON::Reader::noMemory)) {
        // judged with its claim still held: whether anything else was held beside it
        unread(reading.text(), reading.delivery, deliveryTag, parent, claim ? claim->bytes() : 0, reading.kept);
        return nullptr;
    }
    claim.reset();
    invalid(reading, deliveryTag, parent);
    return nullptr;
}

void InstructionReader::unread(std::string_view body, const Delivery &delivery, uint64_t deliveryTag,
                               Instruction::Parent *parent, size_t held, std::shared_ptr<const void> owner) const
{
    using Unfit = Instruction::Unfit;
    const Unfit unfit = _memory ? _memory->outOfMemory(parent, deliveryTag, delivery, body, held,
                                                       MemoryPolicy::Door::read, std::move(owner))
                                : Unfit::requeued;
    if (unfit == Unfit::requeued) parent->onRequeued(deliveryTag);
    if (unfit != Unfit::requeued && unfit != Unfit::held) return;
    try {
        global::log.proxy(global::warning) << "Unable to read an instruction of " << body.size()
                                           << " bytes: out of memory; its delivery is requeued" << std::endl;
    } catch (...) {}
}

void InstructionReader::invalid(const Reading &reading, uint64_t deliveryTag, Instruction::Parent *parent) const
{
    ++_invalid;
    // a text the reader refuses (not JSON, or beyond its bounds) is told
    // with its reason and offset, so that no one wonders why it was dropped;
    // the reason gets a line of its own: the line with the body keeps the
    // shape that operators' log searches know
    if (reading.refusal) global::log.proxy(global::warning) << reading.refusal.text() << std::endl;
    // the body may name a URL with its login, hold line breaks or be megabytes long
    global::log.proxy(global::warning) << "Invalid JSON input " << Zorvane::Browse::LogText(reading.text())
                                       << std::endl;
    parent->onDestructed(deliveryTag);
}

void InstructionReader::requeue(uint64_t deliveryTag, Instruction::Parent *parent) const
{
    _ceiling->block();
    parent->onRequeued(deliveryTag);
}
