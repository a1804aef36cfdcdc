#pragma once

namespace AMQP {

class ConnectionImpl;
class ReceivedFrame;

// Reads the class and method ids of a method frame whose cursor stands at
// them, decodes the method and lets it act on the connection. An id the
// protocol does not know raises ProtocolException with its class's text.
bool dispatchMethod(ReceivedFrame &frame, ConnectionImpl *connection);

}
