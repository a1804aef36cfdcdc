/*
 * Holds one delivery's body and tag until ready() starts the turn timer, whose expiry hands them
 * to the read handler, while reject() stops the timer and hands only the tag back.
 */
#include "vestrel/lone_instruction.h"

#include <utility>

LoneInstruction::LoneInstruction(Zorvane::Event::Loop *loop, Read read, Reject reject)
    : _loop(loop), _read(std::move(read)), _reject(std::move(reject)), _turn(this, 0.)
{}

void LoneInstruction::keep(uint64_t deliveryTag, std::string_view body)
{
    _body.assign(body);
    _deliveryTag = deliveryTag;
    _waiting = true;
}

void LoneInstruction::ready()
{
    if (!_waiting || _turn.running()) return;
    _turn.start(_loop->loop());
}

void LoneInstruction::reject()
{
    _turn.stop();
    if (_waiting) _reject(release());
}

void LoneInstruction::onExpired()
{
    if (!_waiting) return;
    // Moved out first: release(), called among the arguments, clears _body before the handler
    // could read it.
    std::string body = std::move(_body);
    _read(release(), body);
}

uint64_t LoneInstruction::release()
{
    _waiting = false;
    _body.clear();
    _body.shrink_to_fit();
    return _deliveryTag;
}
