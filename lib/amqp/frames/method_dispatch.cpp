/*
 * Routes a received method frame to the class that decodes it. A compile-time table, sorted by a
 * key packing class id and method id, holds for each method a function that decodes and processes
 * it and a flag for whether content follows. dispatchMethod checks the class against a short list
 * of known classes, binary-searches the table for the method, lets the channel check its message
 * sequence, and only then decodes and processes the frame.
 */
#include "amqp/frames/method_dispatch.h"

#include <algorithm>
#include <string>

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/connection_impl.h"
#include "amqp/channel/exception.h"
#include "amqp/frames/basic_ack_frame.h"
#include "amqp/frames/basic_cancel_frame.h"
#include "amqp/frames/basic_cancel_ok_frame.h"
#include "amqp/frames/basic_consume_frame.h"
#include "amqp/frames/basic_consume_ok_frame.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_get_empty_frame.h"
#include "amqp/frames/basic_get_frame.h"
#include "amqp/frames/basic_get_ok_frame.h"
#include "amqp/frames/basic_nack_frame.h"
#include "amqp/frames/basic_publish_frame.h"
#include "amqp/frames/basic_qos_frame.h"
#include "amqp/frames/basic_qos_ok_frame.h"
#include "amqp/frames/basic_recover_async_frame.h"
#include "amqp/frames/basic_recover_frame.h"
#include "amqp/frames/basic_recover_ok_frame.h"
#include "amqp/frames/basic_reject_frame.h"
#include "amqp/frames/basic_return_frame.h"
#include "amqp/frames/channel_close_frame.h"
#include "amqp/frames/channel_close_ok_frame.h"
#include "amqp/frames/channel_flow_frame.h"
#include "amqp/frames/channel_flow_ok_frame.h"
#include "amqp/frames/channel_open_frame.h"
#include "amqp/frames/channel_open_ok_frame.h"
#include "amqp/frames/confirm_select_frame.h"
#include "amqp/frames/confirm_select_ok_frame.h"
#include "amqp/frames/connection_close_frame.h"
#include "amqp/frames/connection_close_ok_frame.h"
#include "amqp/frames/connection_open_frame.h"
#include "amqp/frames/connection_open_ok_frame.h"
#include "amqp/frames/connection_secure_frame.h"
#include "amqp/frames/connection_secure_ok_frame.h"
#include "amqp/frames/connection_start_frame.h"
#include "amqp/frames/connection_start_ok_frame.h"
#include "amqp/frames/connection_tune_frame.h"
#include "amqp/frames/connection_tune_ok_frame.h"
#include "amqp/frames/exchange_bind_frame.h"
#include "amqp/frames/exchange_bind_ok_frame.h"
#include "amqp/frames/exchange_declare_frame.h"
#include "amqp/frames/exchange_declare_ok_frame.h"
#include "amqp/frames/exchange_delete_frame.h"
#include "amqp/frames/exchange_delete_ok_frame.h"
#include "amqp/frames/exchange_unbind_frame.h"
#include "amqp/frames/exchange_unbind_ok_frame.h"
#include "amqp/frames/queue_bind_frame.h"
#include "amqp/frames/queue_bind_ok_frame.h"
#include "amqp/frames/queue_declare_frame.h"
#include "amqp/frames/queue_declare_ok_frame.h"
#include "amqp/frames/queue_delete_frame.h"
#include "amqp/frames/queue_delete_ok_frame.h"
#include "amqp/frames/queue_purge_frame.h"
#include "amqp/frames/queue_purge_ok_frame.h"
#include "amqp/frames/queue_unbind_frame.h"
#include "amqp/frames/queue_unbind_ok_frame.h"
#include "amqp/frames/received_frame.h"
#include "amqp/frames/transaction_commit_frame.h"
#include "amqp/frames/transaction_commit_ok_frame.h"
#include "amqp/frames/transaction_rollback_frame.h"
#include "amqp/frames/transaction_rollback_ok_frame.h"
#include "amqp/frames/transaction_select_frame.h"
#include "amqp/frames/transaction_select_ok_frame.h"

namespace AMQP {

namespace {

using Processor = bool (*)(ReceivedFrame &frame, ConnectionImpl *connection);

// One table row: the packed key, a function that builds the concrete frame from the received one
// and runs its process, and the content flag.
struct Method
{
    uint32_t key;
    Processor process;
    // a content header and a body follow the method on its channel
    bool content;
};

// Class in the high half, method in the low half, so ordering by key orders by class, then method;
// e.g. class 3 method 10 gives 3 << 16 | 10 = 196618.
constexpr uint32_t key(uint16_t classID, uint16_t methodID) { return uint32_t{classID} << 16 | methodID; }

// Builds a row at compile time for frame type F; the lambda captures nothing, so it converts to a
// plain function pointer and the whole table can be constexpr. F must expose classNumber and
// methodNumber.
template <typename F, bool content = false> constexpr Method method()
{
    return {key(F::classNumber, F::methodNumber),
            [](ReceivedFrame &frame, ConnectionImpl *connection) { return F(frame).process(connection); }, content};
}

// Names the second template argument so rows read as method<F, withContent>().
constexpr bool withContent = true;

// Every method of the protocol, also those only a server takes: those are
// decoded in full and then refused by MethodFrame::process. Sorted by key.
constexpr Method methods[] = {
    method<ConnectionStartFrame>(),
    method<ConnectionStartOKFrame>(),
    method<ConnectionSecureFrame>(),
    method<ConnectionSecureOKFrame>(),
    method<ConnectionTuneFrame>(),
    method<ConnectionTuneOKFrame>(),
    method<ConnectionOpenFrame>(),
    method<ConnectionOpenOKFrame>(),
    method<ConnectionCloseFrame>(),
    method<ConnectionCloseOKFrame>(),
    method<ChannelOpenFrame>(),
    method<ChannelOpenOKFrame>(),
    method<ChannelFlowFrame>(),
    method<ChannelFlowOKFrame>(),
    method<ChannelCloseFrame>(),
    method<ChannelCloseOKFrame>(),
    method<ExchangeDeclareFrame>(),
    method<ExchangeDeclareOKFrame>(),
    method<ExchangeDeleteFrame>(),
    method<ExchangeDeleteOKFrame>(),
    method<ExchangeBindFrame>(),
    method<ExchangeBindOKFrame>(),
    method<ExchangeUnbindFrame>(),
    method<ExchangeUnbindOKFrame>(),
    method<QueueDeclareFrame>(),
    method<QueueDeclareOKFrame>(),
    method<QueueBindFrame>(),
    method<QueueBindOKFrame>(),
    method<QueuePurgeFrame>(),
    method<QueuePurgeOKFrame>(),
    method<QueueDeleteFrame>(),
    method<QueueDeleteOKFrame>(),
    method<QueueUnbindFrame>(),
    method<QueueUnbindOKFrame>(),
    method<BasicQosFrame>(),
    method<BasicQosOKFrame>(),
    method<BasicConsumeFrame>(),
    method<BasicConsumeOKFrame>(),
    method<BasicCancelFrame>(),
    method<BasicCancelOKFrame>(),
    method<BasicPublishFrame>(),
    method<BasicReturnFrame, withContent>(),
    method<BasicDeliverFrame, withContent>(),
    method<BasicGetFrame>(),
    method<BasicGetOKFrame, withContent>(),
    method<BasicGetEmptyFrame>(),
    method<BasicAckFrame>(),
    method<BasicRejectFrame>(),
    method<BasicRecoverAsyncFrame>(),
    method<BasicRecoverFrame>(),
    method<BasicRecoverOKFrame>(),
    method<BasicNackFrame>(),
    method<ConfirmSelectFrame>(),
    method<ConfirmSelectOKFrame>(),
    method<TransactionSelectFrame>(),
    method<TransactionSelectOKFrame>(),
    method<TransactionCommitFrame>(),
    method<TransactionCommitOKFrame>(),
    method<TransactionRollbackFrame>(),
    method<TransactionRollbackOKFrame>(),
};

// Compares keys alone; the static check and the lookup both use it, so they agree on the order.
constexpr bool byKey(const Method &a, const Method &b) { return a.key < b.key; }

// Fails the build if a row is added out of order, which would otherwise make the binary search
// miss methods without any error.
static_assert(std::is_sorted(std::begin(methods), std::end(methods), byKey));

// The text for a method id that its class does not have.
struct MethodClass
{
    uint16_t id;
    // Message prefix; the method id is appended to it in decimal.
    const char *unrecognized;
};

// Only methods of these seven classes are looked up; any other class id is refused before its
// method id is read.
constexpr MethodClass methodClasses[] = {
    {ConnectionFrame::classNumber, "unrecognized connection frame method "},
    {ChannelFrame::classNumber, "unrecognized channel frame method "},
    {ExchangeFrame::classNumber, "unrecognized exchange frame method "},
    {QueueFrame::classNumber, "unrecognized queue frame method "},
    {BasicFrame::classNumber, "unrecognized basic frame method "},
    {ConfirmFrame::classNumber, "unrecognized confirm frame method "},
    {TransactionFrame::classNumber, "unrecognized transaction frame method "},
};

// Linear search over the seven entries; it throws naming the class id when none matches, so
// callers never get an invalid reference.
const MethodClass &methodClass(uint16_t id)
{
    for (const auto &known : methodClasses)
        if (known.id == id) return known;
    throw ProtocolException("unrecognized method frame class " + std::to_string(id));
}

// Checked before the method is decoded: a method in the middle of the
// channel's message is refused whatever it is.
void sequence(const ReceivedFrame &frame, ConnectionImpl *connection, uint16_t classID, uint16_t methodID, bool content)
{
    // Channel 0 carries connection methods and has no message sequence to check.
    if (frame.channel() == 0) return;
    // A channel the connection does not know is not checked here.
    auto channel = connection->channel(frame.channel());
    if (channel) channel->content().method(frame.channel(), classID, methodID, content);
}

}

// Steps run in a fixed order: class check, method lookup, sequence check, decode and process. The
// first two throw ProtocolException before any argument of the method is read.
bool dispatchMethod(ReceivedFrame &frame, ConnectionImpl *connection)
{
    // the class is checked before its method id is read
    uint16_t classID = frame.nextUint16();
    const MethodClass &known = methodClass(classID);
    uint16_t methodID = frame.nextUint16();
    // A probe row with only the key filled in; byKey looks at nothing else.
    Method wanted{key(classID, methodID), nullptr, false};
    // lower_bound gives the first row whose key is not less than the probe; an unknown method id
    // in a known class lands on the next larger key or on the end, hence the equality check below.
    const Method *found = std::lower_bound(std::begin(methods), std::end(methods), wanted, byKey);
    // The refusal uses the class's own text, e.g. an unknown exchange method 99 gives the exchange
    // prefix followed by 99.
    if (found == std::end(methods) || found->key != wanted.key)
        throw ProtocolException(known.unrecognized + std::to_string(methodID));
    // Passes the row's content flag so the channel learns whether a header and body should follow
    // this method.
    sequence(frame, connection, classID, methodID, found->content);
    // Decodes the concrete frame from the remaining bytes and returns whatever its process
    // returns.
    return found->process(frame, connection);
}

}
