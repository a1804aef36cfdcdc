/*
 * Checks and dispatches one incoming frame. The constructor reads the header (type, channel,
 * payload size), refuses an oversized frame or a bad end marker, and narrows the buffer to the
 * payload once the whole frame is present. process() then sends the frame by type. Method frames
 * are checked against a table of known class and method ids before they go to one of the three
 * built-in frame classes. Content header frames must belong to the basic class.
 */
#include "amqp/received_frame.h"
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string>
#include "amqp/basic_header_frame.h"
#include "amqp/body_frame.h"
#include "amqp/exception.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_publish_frame.h"
#include "amqp/frames/channel_flow_frame.h"
#include "amqp/heartbeat_frame.h"
#include "amqp/method_frame.h"

namespace AMQP {

namespace {

// The methods each AMQP class has; an id outside its class's list is refused
// with the class's text.
struct MethodClass
{
    uint16_t id;
    const char *unrecognized;
    std::initializer_list<uint16_t> methods;
};

// Each lookup scans this table linearly, and then the list of the class that matched.
const MethodClass methodClasses[] = {
    {10, "unrecognized connection frame method ", {10, 11, 20, 21, 30, 31, 40, 41, 50, 51}},
    {20, "unrecognized channel frame method ", {10, 11, 20, 21, 40, 41}},
    {40, "unrecognized exchange frame method ", {10, 11, 20, 21, 30, 31, 40, 51}},
    {50, "unrecognized queue frame method ", {10, 11, 20, 21, 30, 31, 40, 41, 50, 51}},
    {60, "unrecognized basic frame method ",
     {10, 11, 20, 21, 30, 31, 40, 50, 60, 70, 71, 72, 80, 90, 100, 110, 111, 120}},
    {85, "unrecognized confirm frame method ", {10, 11}},
    {90, "unrecognized transaction frame method ", {10, 11, 20, 21, 30, 31}},
};

// An unknown class such as 30 throws "unrecognized method frame class 30".
const MethodClass &methodClass(uint16_t id)
{
    for (const auto &candidate : methodClasses)
        if (candidate.id == id) return candidate;
    throw ProtocolException("unrecognized method frame class " + std::to_string(id));
}

// Each text ends in a space, so for example class 85 with method 12 gives "unrecognized confirm
// frame method 12".
void checkMethod(const MethodClass &known, uint16_t method)
{
    if (std::find(known.methods.begin(), known.methods.end(), method) != known.methods.end()) return;
    throw ProtocolException(known.unrecognized + std::to_string(method));
}

// Packs the class into the high 16 bits, e.g. key(60, 40) = 60 × 65536 + 40 = 3932200; two
// different pairs never give the same key, and constexpr lets it serve as a case label.
constexpr uint32_t key(uint16_t classID, uint16_t methodID)
{
    return uint32_t{classID} << 16 | methodID;
}

// Content header frames are accepted only for this class.
constexpr uint16_t basicClass = 60;

}

ReceivedFrame::ReceivedFrame(const Buffer &buffer, uint32_t max) : InBuffer(buffer), _available(buffer.size())
{
    // When header() is false the type, channel and payload size stay unread.
    if (!header()) return;
    _type = nextUint8();
    _channel = nextUint16();
    _payloadSize = nextUint32();

    // checked on the header alone, so an oversized frame is refused before
    // its payload arrives; without a limit the total must still fit its
    // 32-bit size, or the frame could never be taken whole
    uint64_t total = uint64_t{_payloadSize} + overhead;
    // The sum is taken in 64 bits so a payload size near 4294967295 plus the overhead cannot wrap
    // to a small value and pass the check.
    if ((max != 0 && total > max) || total > std::numeric_limits<uint32_t>::max())
        throw ProtocolException("frame size exceeded");
    // An incomplete frame returns here without the marker check; process() later refuses it.
    if (!complete()) return;
    // The marker is the byte right after the payload, at headerSize + payload size.
    if (static_cast<uint8_t>(buffer.byte(headerSize + _payloadSize)) != frameEnd)
        throw ProtocolException("invalid end of frame marker");
    narrow(_payloadSize);
}

bool ReceivedFrame::process(ConnectionImpl *connection)
{
    if (!complete()) throw ProtocolException("frame out of range");
    switch (_type) {
    case MethodFrame::frameType: return processMethod(connection);
    case HeaderFrame::frameType: return processHeader(connection);
    case BodyFrame::frameType: return BodyFrame(*this).process(connection);
    case HeartbeatFrame::frameType:
    // Both heartbeat type values are handled alike.
    case HeartbeatFrame::oldFrameType: return HeartbeatFrame(*this).process(connection);
    default: throw ProtocolException("unrecognized frame type " + std::to_string(_type));
    }
}

bool ReceivedFrame::processHeader(ConnectionImpl *connection)
{
    // The class id is read here, so BasicHeaderFrame starts reading at the field after it.
    uint16_t classID = nextUint16();
    if (classID != basicClass) throw ProtocolException("unrecognized header frame class " + std::to_string(classID));
    return BasicHeaderFrame(*this).process(connection);
}

bool ReceivedFrame::processMethod(ConnectionImpl *connection)
{
    uint16_t classID = nextUint16();
    // The class is checked before the method id is read, so an unknown class throws first.
    const MethodClass &known = methodClass(classID);
    uint16_t methodID = nextUint16();
    checkMethod(known, methodID);

    // A method that passes the table but has no case below still reaches the default and is
    // refused.
    switch (key(classID, methodID)) {
    case key(ChannelFlowFrame::classNumber, ChannelFlowFrame::methodNumber):
        return ChannelFlowFrame(*this).process(connection);
    case key(BasicPublishFrame::classNumber, BasicPublishFrame::methodNumber):
        return BasicPublishFrame(*this).process(connection);
    case key(BasicDeliverFrame::classNumber, BasicDeliverFrame::methodNumber):
        return BasicDeliverFrame(*this).process(connection);
    default:
        // a method whose class is not built into this client is refused like
        // a method the client does not take
        throw ProtocolException(MethodFrame::unimplemented(classID, methodID));
    }
}

}
