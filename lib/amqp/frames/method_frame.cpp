/*
 * Writes the class id then the method id after the common header, and builds the refusal text;
 * e.g. class 3 method 10 gives "unimplemented frame type 1 class 3 method 10".
 */
#include "amqp/frames/method_frame.h"

#include "amqp/channel/exception.h"
#include "amqp/fields/out_buffer.h"

namespace AMQP {

void MethodFrame::fill(OutBuffer &buffer) const
{
    ExtFrame::fill(buffer);
    buffer.add(classID());
    buffer.add(methodID());
}

bool MethodFrame::process(ConnectionImpl *) { throw ProtocolException(unimplemented(classID(), methodID())); }

std::string MethodFrame::unimplemented(uint16_t classID, uint16_t methodID)
{
    return "unimplemented frame type " + std::to_string(frameType) + " class " + std::to_string(classID) + " method " +
           std::to_string(methodID);
}

}
