/*
 * Default handling for a frame kind without its own: receiving one raises a ProtocolException.
 */
#include "amqp/frame.h"
#include "amqp/exception.h"

namespace AMQP {

bool Frame::process(ConnectionImpl *) { throw ProtocolException("unimplemented frame"); }

}
