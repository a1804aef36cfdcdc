/*
 * A frame whose class keeps this process is refused with ProtocolException.
 */
#include "amqp/frames/frame.h"

#include "amqp/channel/exception.h"

namespace AMQP {

bool Frame::process(ConnectionImpl *) { throw ProtocolException("unimplemented frame"); }

}
