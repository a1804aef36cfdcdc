#include "amqp/frames/connection_tune_frame.h"
#include "amqp/connection_impl.h"
#include "amqp/frames/connection_open_frame.h"
#include "amqp/frames/connection_tune_ok_frame.h"
#include "amqp/monitor.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 8;

}

ConnectionTuneFrame::ConnectionTuneFrame(uint16_t channelMax, uint32_t frameMax, uint16_t heartbeat)
    : ConnectionFrame(fixedSize), _channelMax(channelMax), _frameMax(frameMax), _heartbeat(heartbeat)
{
}

ConnectionTuneFrame::ConnectionTuneFrame(ReceivedFrame &frame)
    : ConnectionFrame(frame), _channelMax(frame.nextUint16()), _frameMax(frame.nextUint32()),
      _heartbeat(frame.nextUint16())
{
}

void ConnectionTuneFrame::fill(OutBuffer &buffer) const
{
    ConnectionFrame::fill(buffer);
    buffer.add(_channelMax);
    buffer.add(_frameMax);
    buffer.add(_heartbeat);
}

bool ConnectionTuneFrame::process(ConnectionImpl *connection)
{
    connection->setCapacity(channelMax(), frameMax());
    Monitor monitor(connection);
    uint16_t interval = connection->setHeartbeat(heartbeat());
    if (!monitor.valid()) return false;
    connection->send(ConnectionTuneOKFrame(channelMax(), frameMax(), interval));
    if (!monitor.valid()) return false;
    return connection->send(ConnectionOpenFrame(connection->vhost()));
}

}
