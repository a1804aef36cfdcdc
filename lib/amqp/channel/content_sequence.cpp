/*
 * Checks that a channel's frames keep the content order: a method carrying content, then its
 * header, then body frames adding up exactly to the announced size. Any frame out of order throws
 * UnexpectedFrame with a text naming the channel and the fault.
 */
#include "amqp/channel/content_sequence.h"

#include <string>

#include "amqp/channel/exception.h"

namespace AMQP {

namespace {

std::string onChannel(const char *frame, uint16_t channel, const char *why)
{
    return std::string("unexpected ") + frame + " on channel " + std::to_string(channel) + ": " + why;
}

}

// A method is refused while a message is unfinished; only a method with content goes on to expect
// a header.
void ContentSequence::method(uint16_t channel, uint16_t classID, uint16_t methodID, bool content)
{
    if (_expected != Expected::method) {
        const std::string frame =
            "method frame class " + std::to_string(classID) + " method " + std::to_string(methodID);
        throw UnexpectedFrame(onChannel(frame.c_str(), channel, "the message before it is incomplete"), classID,
                              methodID);
    }
    if (content) _expected = Expected::header;
}

void ContentSequence::header(uint16_t channel, uint64_t bodySize)
{
    if (_expected == Expected::method)
        throw UnexpectedFrame(onChannel("content header frame", channel, "no message begun"), 0, 0);
    if (_expected == Expected::body)
        throw UnexpectedFrame(onChannel("content header frame", channel, "the message before it is incomplete"), 0, 0);
    _remaining = bodySize;
    // A header announcing 0 bytes completes the message at once, so no body frame is expected.
    _expected = bodySize == 0 ? Expected::method : Expected::body;
}

void ContentSequence::body(uint16_t channel, uint32_t size)
{
    if (_expected != Expected::body)
        throw UnexpectedFrame(onChannel("content body frame", channel, "no content header announced it"), 0, 0);
    // With 10 bytes announced, frames of 6 then 4 finish the body, while 6 then 5 throws.
    if (size > _remaining)
        throw UnexpectedFrame(onChannel("content body frame", channel, "larger than the rest of the announced body"), 0,
                              0);
    _remaining -= size;
    if (_remaining == 0) _expected = Expected::method;
}

}
