#pragma once
#include <cstdint>

namespace AMQP {

// Where a channel's received frames stand in the order a message takes on
// the wire: its method (basic.deliver, basic.get-ok, basic.return), one
// content header, then body frames up to the size the header announced.
// Another frame of the channel in the middle, a content frame outside a
// message, or a body beyond the announced size is refused with
// UnexpectedFrame: the message would otherwise be abandoned unseen while
// its delivery tag stays with the channel, where a later multiple
// acknowledgement would settle it. It follows the wire, not the receivers:
// a message that nobody on the channel takes (an unknown consumer tag, a
// channel given up) is counted all the same. A member of its ChannelImpl;
// two words, nothing allocated but the error.
class ContentSequence
{
public:
    // A method frame on the channel; content: a header and a body follow it.
    void method(uint16_t channel, uint16_t classID, uint16_t methodID, bool content);
    // A content header announcing the body size.
    void header(uint16_t channel, uint64_t bodySize);
    // A body frame with size octets.
    void body(uint16_t channel, uint32_t size);

    // no message is in progress
    bool idle() const { return _expected == Expected::method; }

private:
    enum class Expected : uint8_t { method, header, body };

    Expected _expected = Expected::method;
    // body octets still to come
    uint64_t _remaining = 0;
};

}
