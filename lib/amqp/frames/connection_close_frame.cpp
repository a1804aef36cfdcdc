#include "amqp/frames/connection_close_frame.h"
#include "amqp/connection_impl.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 6;

}

ConnectionCloseFrame::ConnectionCloseFrame(uint16_t code, const std::string &text, uint16_t failingClass,
                                           uint16_t failingMethod)
    : ConnectionFrame(fixedSize + shortStringSize(text)), _code(code), _text(text), _failingClass(failingClass),
      _failingMethod(failingMethod)
{
}

ConnectionCloseFrame::ConnectionCloseFrame(ReceivedFrame &frame)
    : ConnectionFrame(frame), _code(frame.nextUint16()), _text(frame), _failingClass(frame.nextUint16()),
      _failingMethod(frame.nextUint16())
{
}

void ConnectionCloseFrame::fill(OutBuffer &buffer) const
{
    ConnectionFrame::fill(buffer);
    buffer.add(_code);
    _text.fill(buffer);
    buffer.add(_failingClass);
    buffer.add(_failingMethod);
}

bool ConnectionCloseFrame::process(ConnectionImpl *connection)
{
    connection->reportRemoteClose(text().c_str());
    return true;
}

}
