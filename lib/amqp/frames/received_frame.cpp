/*
 * Parses a frame header from received bytes and dispatches a complete frame by type. If a full
 * header is present, the constructor reads type, channel and payload size and refuses oversized
 * frames. Once every byte has arrived, it checks the end marker and narrows reads to the payload.
 * process then routes method, header, body and heartbeat frames to their decoders.
 */
#include "amqp/frames/received_frame.h"

#include <limits>
#include <string>

#include "amqp/channel/exception.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/body_frame.h"
#include "amqp/frames/heartbeat_frame.h"
#include "amqp/frames/method_dispatch.h"
#include "amqp/frames/method_frame.h"

namespace AMQP {

ReceivedFrame::ReceivedFrame(const Buffer &buffer, uint32_t max) : InBuffer(buffer), _available(buffer.size())
{
    // With too few bytes for a header, type, channel and size stay 0 and header() reports false.
    if (!header()) return;
    _type = nextUint8();
    _channel = nextUint16();
    _payloadSize = nextUint32();

    // checked on the header alone, so an oversized frame is refused before
    // its payload arrives; without a limit the total must still fit its
    // 32-bit size, or the frame could never be taken whole
    uint64_t total = uint64_t{_payloadSize} + overhead;
    if ((max != 0 && total > max) || total > std::numeric_limits<uint32_t>::max())
        throw ProtocolException("frame size exceeded");
    // An incomplete frame is left unnarrowed; process refuses it.
    if (!complete()) return;
    // The marker sits right after the payload; for a 10-octet payload it is read at offset
    // headerSize + 10.
    if (static_cast<uint8_t>(buffer.byte(headerSize + _payloadSize)) != frameEnd)
        throw ProtocolException("invalid end of frame marker");
    // Narrows from the cursor, which sits just past the type, channel and size reads, so decoders
    // cannot reach the marker or the following frame.
    narrow(_payloadSize);
}

bool ReceivedFrame::process(ConnectionImpl *connection)
{
    if (!complete()) throw ProtocolException("frame out of range");
    switch (_type) {
    case MethodFrame::frameType: return dispatchMethod(*this, connection);
    case HeaderFrame::frameType: return processHeader(connection);
    case BodyFrame::frameType: return BodyFrame(*this).process(connection);
    case HeartbeatFrame::frameType:
    // Both heartbeat type values are handled the same way.
    case HeartbeatFrame::oldFrameType: return HeartbeatFrame(*this).process(connection);
    default: throw ProtocolException("unrecognized frame type " + std::to_string(_type));
    }
}

bool ReceivedFrame::processHeader(ConnectionImpl *connection)
{
    // Consumed here, so the cursor handed to BasicHeaderFrame is already past the class id.
    uint16_t classID = nextUint16();
    if (classID != BasicHeaderFrame::classNumber)
        throw ProtocolException("unrecognized header frame class " + std::to_string(classID));
    return BasicHeaderFrame(*this).process(connection);
}

}
