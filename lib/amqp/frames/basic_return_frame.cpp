/*
 * Encodes and decodes basic.return, a reply code followed by three short strings. A received one
 * is handed to the channel's recalls, the handler for returned messages.
 */
#include "amqp/frames/basic_return_frame.h"

#include "amqp/channel/deferred_recall.h"
#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"
#include "amqp/frames/receiver_lookup.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 2;

}

// fixedSize is the 2-octet reply code; each of the three strings adds its own encoded size.
BasicReturnFrame::BasicReturnFrame(uint16_t channel, uint16_t replyCode, const std::string &replyText,
                                   const std::string &exchange, const std::string &routingKey)
    : BasicFrame(channel,
                 fixedSize + shortStringSize(replyText) + shortStringSize(exchange) + shortStringSize(routingKey)),
      _replyCode(replyCode), _replyText(replyText), _exchange(exchange), _routingKey(routingKey)
{}

// Members are declared in wire order, so the initialiser list reads the code, text, exchange and
// routing key in turn.
BasicReturnFrame::BasicReturnFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _replyCode(frame.nextUint16()), _replyText(frame), _exchange(frame), _routingKey(frame)
{}

void BasicReturnFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    buffer.add(_replyCode);
    _replyText.fill(buffer);
    _exchange.fill(buffer);
    _routingKey.fill(buffer);
}

bool BasicReturnFrame::process(ConnectionImpl *connection)
{
    return handToChannel(connection, *this, [](ChannelImpl &channel) { return channel.recalls(); });
}

}
