#include "amqp/channel/channel_impl.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>

#include "amqp/channel/connection.h"
#include "amqp/channel/connection_impl.h"
#include "amqp/channel/deferred_cancel.h"
#include "amqp/channel/deferred_confirm.h"
#include "amqp/channel/deferred_consumer.h"
#include "amqp/channel/deferred_delete.h"
#include "amqp/channel/deferred_get.h"
#include "amqp/channel/deferred_queue.h"
#include "amqp/channel/deferred_recall.h"
#include "amqp/channel/flags.h"
#include "amqp/channel/report_text.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/table.h"
#include "amqp/frames/basic_ack_frame.h"
#include "amqp/frames/basic_cancel_frame.h"
#include "amqp/frames/basic_consume_frame.h"
#include "amqp/frames/basic_get_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/basic_nack_frame.h"
#include "amqp/frames/basic_publish_frame.h"
#include "amqp/frames/basic_qos_frame.h"
#include "amqp/frames/basic_recover_frame.h"
#include "amqp/frames/basic_reject_frame.h"
#include "amqp/frames/body_frame.h"
#include "amqp/frames/channel_close_frame.h"
#include "amqp/frames/channel_flow_frame.h"
#include "amqp/frames/channel_open_frame.h"
#include "amqp/frames/confirm_select_frame.h"
#include "amqp/frames/exchange_bind_frame.h"
#include "amqp/frames/exchange_declare_frame.h"
#include "amqp/frames/exchange_delete_frame.h"
#include "amqp/frames/exchange_unbind_frame.h"
#include "amqp/frames/pieced_body_frame.h"
#include "amqp/frames/queue_bind_frame.h"
#include "amqp/frames/queue_declare_frame.h"
#include "amqp/frames/queue_delete_frame.h"
#include "amqp/frames/queue_purge_frame.h"
#include "amqp/frames/queue_unbind_frame.h"
#include "amqp/frames/transaction_commit_frame.h"
#include "amqp/frames/transaction_rollback_frame.h"
#include "amqp/frames/transaction_select_frame.h"

namespace AMQP {

namespace {

constexpr const char *nameTooLong = "exchange or routing key longer than 255 bytes";
constexpr const char *frameTooLarge = "publish or header frame larger than the connection's frame size";
constexpr const char *connectionRefused = "the AMQP connection takes no more frames";

bool has(int flags, int flag) { return (flags & flag) != 0; }

// the client never asks for no-wait where a reply tells the outcome
constexpr bool waitForReply = false;

}

ChannelImpl::~ChannelImpl()
{
    if (_connection) _connection->remove(this);
}

bool ChannelImpl::attach(Connection *connection)
{
    _connection = connection->implementation();
    _id = _connection->add(shared_from_this());
    if (_id == 0) {
        _connection = nullptr;
        _state = closed;
        return false;
    }
    _state = connected;
    if (send(ChannelOpenFrame(_id))) return true;
    _state = closed;
    return false;
}

void ChannelImpl::onReady(ReadyCallback callback)
{
    _readyCallback = std::move(callback);
    if (_state == ready && _readyCallback) _readyCallback();
}

void ChannelImpl::onError(ErrorCallback callback)
{
    _errorCallback = std::move(callback);
    if (usable() || !_errorCallback) return;
    _errorCallback(unusable());
}

const char *ChannelImpl::unusable() const
{
    if (_state == closing) return "Channel is closing down";
    if (_connection == nullptr) return "Channel is not linked to a connection";
    if (_connection->ready()) return "Channel is in an error state, but the connection is valid";
    if (_connection->closing()) return "Channel is in an error state, the AMQP connection is closing down";
    if (_connection->closed()) return "Channel is in an error state, the AMQP connection has been closed";
    return "Channel is in error state, something went wrong with the AMQP connection";
}

uint32_t ChannelImpl::maxPayload() const { return _connection ? _connection->maxPayload() : 0; }

Deferred &ChannelImpl::declareExchange(const std::string &name, ExchangeType type, int flags, const Table &arguments)
{
    return request<Deferred>([&] {
        return ExchangeDeclareFrame(_id, name, exchangeTypeName(type), has(flags, passive), has(flags, durable),
                                    has(flags, autodelete), has(flags, internal), has(flags, nowait), arguments);
    });
}

Deferred &ChannelImpl::removeExchange(const std::string &name, int flags)
{
    return request<Deferred>([&] { return ExchangeDeleteFrame(_id, name, has(flags, ifunused), waitForReply); });
}

Deferred &ChannelImpl::bindExchange(const std::string &source, const std::string &target, const std::string &routingKey,
                                    const Table &arguments)
{
    return request<Deferred>(
        [&] { return ExchangeBindFrame(_id, target, source, routingKey, waitForReply, arguments); });
}

Deferred &ChannelImpl::unbindExchange(const std::string &source, const std::string &target,
                                      const std::string &routingKey, const Table &arguments)
{
    return request<Deferred>(
        [&] { return ExchangeUnbindFrame(_id, target, source, routingKey, waitForReply, arguments); });
}

DeferredQueue &ChannelImpl::declareQueue(const std::string &name, int flags, const Table &arguments)
{
    return request<DeferredQueue>([&] {
        return QueueDeclareFrame(_id, name, has(flags, passive), has(flags, durable), has(flags, exclusive),
                                 has(flags, autodelete), waitForReply, arguments);
    });
}

Deferred &ChannelImpl::bindQueue(const std::string &exchange, const std::string &queue, const std::string &routingKey,
                                 const Table &arguments)
{
    return request<Deferred>([&] { return QueueBindFrame(_id, queue, exchange, routingKey, waitForReply, arguments); });
}

Deferred &ChannelImpl::unbindQueue(const std::string &exchange, const std::string &queue, const std::string &routingKey,
                                   const Table &arguments)
{
    return request<Deferred>([&] { return QueueUnbindFrame(_id, queue, exchange, routingKey, arguments); });
}

DeferredDelete &ChannelImpl::purgeQueue(const std::string &name)
{
    return request<DeferredDelete>([&] { return QueuePurgeFrame(_id, name, waitForReply); });
}

DeferredDelete &ChannelImpl::removeQueue(const std::string &name, int flags)
{
    return request<DeferredDelete>(
        [&] { return QueueDeleteFrame(_id, name, has(flags, ifunused), has(flags, ifempty), waitForReply); });
}

Deferred &ChannelImpl::setQos(uint16_t prefetchCount, bool global)
{
    return request<Deferred>([&] { return BasicQosFrame(_id, static_cast<int16_t>(prefetchCount), global); });
}

DeferredConsumer &ChannelImpl::consume(const std::string &queue, const std::string &tag, int flags,
                                       const Table &arguments)
{
    DeferredConsumer &result = request<DeferredConsumer>(
        [&] {
            return BasicConsumeFrame(_id, queue, tag, has(flags, nolocal), has(flags, noack), has(flags, exclusive),
                                     waitForReply, arguments);
        },
        this);
    if (has(flags, noack)) result.unacknowledged();
    return result;
}

DeferredCancel &ChannelImpl::cancel(const std::string &tag)
{
    return request<DeferredCancel>([&] { return BasicCancelFrame(_id, tag, waitForReply); }, this);
}

DeferredGet &ChannelImpl::get(const std::string &queue, int flags)
{
    DeferredGet &result = request<DeferredGet>([&] { return BasicGetFrame(_id, queue, has(flags, noack)); }, this);
    if (has(flags, noack)) result.unacknowledged();
    return result;
}

Deferred &ChannelImpl::recover(int flags)
{
    // basic.recover does not hold the channel back, yet the broker answers
    // it: its result waits in the chain for basic.recover-ok
    bool sent = sendBuilt([&] { return BasicRecoverFrame(_id, has(flags, requeue)); }) != Sent::refused;
    auto result = std::make_shared<Deferred>(!sent);
    return sent ? chain(result) : park(result);
}

Deferred &ChannelImpl::pause()
{
    return request<Deferred>([&] { return ChannelFlowFrame(_id, false); });
}

Deferred &ChannelImpl::resume()
{
    return request<Deferred>([&] { return ChannelFlowFrame(_id, true); });
}

Deferred &ChannelImpl::startTransaction()
{
    return request<Deferred>([&] { return TransactionSelectFrame(_id); });
}

Deferred &ChannelImpl::commitTransaction()
{
    return request<Deferred>([&] { return TransactionCommitFrame(_id); });
}

Deferred &ChannelImpl::rollbackTransaction()
{
    return request<Deferred>([&] { return TransactionRollbackFrame(_id); });
}

DeferredConfirm &ChannelImpl::confirmSelect()
{
    _confirm = requestShared<DeferredConfirm>([&] { return ConfirmSelectFrame(_id, waitForReply); });
    return *_confirm;
}

Deferred &ChannelImpl::close()
{
    if (!usable()) {
        auto result = std::make_shared<Deferred>(_state == closing);
        if (_state == closed) result->settle();
        return park(result);
    }
    static constexpr uint16_t replyCode = 0;
    Deferred &result = request<Deferred>([&] { return ChannelCloseFrame(_id, replyCode, "", 0, 0); });
    if (result) _state = closing;
    return result;
}

DeferredRecall &ChannelImpl::recall()
{
    if (!_recalls) _recalls = std::make_shared<DeferredRecall>(this, false);
    return *_recalls;
}

bool ChannelImpl::publish(const std::string &exchange, const std::string &routingKey, const Envelope &envelope,
                          int flags)
{
    return publish(exchange, routingKey, envelope, flags, [this](const Frame &frame) { return send(frame); });
}

bool ChannelImpl::publish(const std::string &exchange, const std::string &routingKey, const Envelope &envelope,
                          int flags, const FrameSender &sender)
{
    // a publication with a small body is handed to the transport whole, for
    // one write; a large body goes frame by frame, uncopied
    if (_connection == nullptr || envelope.bodySize() > gatherLimit || !_connection->gather())
        return publishFrames(exchange, routingKey, envelope, flags, sender);
    ConnectionImpl *connection = _connection;
    Monitor monitor(this);
    Monitor gathering(connection);
    bool published = false;
    try {
        published = publishFrames(exchange, routingKey, envelope, flags, sender);
    } catch (...) {
        // a sender's own exception: the connection gathers no more, or every
        // later frame would wait for the next small publication
        if (gathering.valid()) connection->release();
        throw;
    }
    // what was accepted goes out even when a later frame was refused, as it
    // would have frame by frame. The write may destroy the connection, and
    // with it this channel.
    if (gathering.valid()) connection->release();
    return published && monitor.valid();
}

bool ChannelImpl::publishFrames(const std::string &exchange, const std::string &routingKey, const Envelope &envelope,
                                int flags, const FrameSender &sender)
{
    _refusal = nullptr;
    if (!usable()) {
        _refusal = unusable();
        return false;
    }
    // a publication held back is held whole or not at all: when one of its
    // frames cannot be copied, those held before it are dropped again
    size_t held = _queue.size();
    ConnectionImpl *connection = _connection;
    size_t connectionHeld = connection->held();
    Monitor monitor(this);
    Monitor linked(connection);
    bool sent = false;
    try {
        sent = sendFrames(exchange, routingKey, envelope, flags, sender);
    } catch (const std::bad_alloc &) {
        // the frames are built before the first is sent (the header copies
        // the properties), and a frame that cannot be copied is refused:
        // nothing of the publication went
        if (monitor.valid()) _refusal = outOfMemory;
    }
    if (sent) return true;
    // a frame the channel or the connection refused: why, unless known
    if (monitor.valid() && _refusal == nullptr) _refusal = usable() ? connectionRefused : unusable();
    if (monitor.valid() && !_failed)
        while (_queue.size() > held) _queue.pop_back();
    if (linked.valid()) connection->dropHeld(connectionHeld);
    return false;
}

bool ChannelImpl::sendFrames(const std::string &exchange, const std::string &routingKey, const Envelope &envelope,
                             int flags, const FrameSender &sender)
{
    std::optional<BasicPublishFrame> method;
    try {
        method.emplace(BasicPublishFrame::Borrow{}, _id, exchange, routingKey, has(flags, mandatory),
                       has(flags, immediate));
    } catch (const Exception &) {
        _refusal = nameTooLong;
        return false;
    }
    BasicHeaderFrame header(_id, envelope);
    // checked before anything goes out, so a publication is never sent in part
    if (!fits(*method) || !fits(header)) {
        _refusal = frameTooLarge;
        return false;
    }
    bool shared = reserveShared(*method, header, envelope);
    if (!shared && !reserve(*method, header, envelope.bodySize())) {
        _refusal = outOfMemory;
        return false;
    }
    const BodyPieces pieces = envelope.pieces();

    Monitor monitor(this);
    if (!sender(*method) || !monitor.valid()) return false;
    if (!sender(header) || !monitor.valid() || !usable()) return false;
    if (shared) {
        if (_connection == nullptr) return false;
        _connection->share(SharedBody{envelope.owner(), pieces, _id, maxPayload()});
        return true;
    }
    return sendBody(pieces, sender);
}

bool ChannelImpl::sendBody(const BodyPieces &pieces, const FrameSender &sender)
{
    Monitor monitor(this);
    uint64_t offset = 0;
    while (offset < pieces.size()) {
        if (_connection == nullptr) return false;
        uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(pieces.size() - offset, maxPayload()));
        if (size == 0) return false;
        // one piece is framed from where it lies; a frame of several is written from each in turn
        bool sent = pieces.count() == 1 ? sender(BodyFrame(_id, pieces[0].data + offset, size))
                                        : sender(PiecedBodyFrame(_id, pieces, offset, size));
        if (!sent || !monitor.valid()) return false;
        offset += size;
    }
    return true;
}

bool ChannelImpl::reserveShared(const Frame &method, const Frame &header, const Envelope &envelope)
{
    // a small body is copied into the frames gathered with it at no cost worth sparing
    if (!envelope.owner() || envelope.bodySize() <= gatherLimit) return false;
    if (_connection == nullptr || waiting() || maxPayload() == 0) return false;
    return _connection->reserveShared(method.totalSize() + header.totalSize());
}

bool ChannelImpl::reserve(const Frame &method, const Frame &header, uint64_t bodySize)
{
    if (_connection == nullptr || waiting()) return true;
    uint64_t payload = maxPayload();
    if (payload == 0) return true;
    uint64_t frames = (bodySize + payload - 1) / payload;
    uint64_t size =
        method.totalSize() + header.totalSize() + bodySize + frames * BodyFrame(_id, nullptr, 0).totalSize();
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        if (size > std::numeric_limits<size_t>::max()) return false;
    }
    return _connection->reserve(static_cast<size_t>(size));
}

bool ChannelImpl::ack(uint64_t deliveryTag, int flags)
{
    settles(deliveryTag, has(flags, multiple));
    // straight to the connection, which may fold it into the next one
    if (_state == closed || _state == closing || _connection == nullptr || waiting())
        return send(BasicAckFrame(_id, deliveryTag, has(flags, multiple)));
    return _connection->acknowledge(_id, deliveryTag, has(flags, multiple));
}

bool ChannelImpl::reject(uint64_t deliveryTag, int flags)
{
    settles(deliveryTag, has(flags, multiple));
    if (has(flags, multiple)) return send(BasicNackFrame(_id, deliveryTag, true, has(flags, requeue)));
    return send(BasicRejectFrame(_id, deliveryTag, has(flags, requeue)));
}

void ChannelImpl::reportReady()
{
    if (_state == connected) _state = ready;
    Monitor monitor(this);
    if (!releaseParked()) return;
    flush();
    if (!monitor.valid()) return;
    if (_readyCallback) _readyCallback();
}

bool ChannelImpl::reportClosed()
{
    if (_abandoned) {
        // the close-ok of the channel given up: its id is free again
        _abandoned = false;
        auto self = weak_from_this().lock();
        if (_connection != nullptr) _connection->remove(this);
        _connection = nullptr;
        releaseParked();
        return true;
    }
    _state = closed;
    Monitor monitor(this);
    bool result = reportSuccess();
    if (!monitor.valid()) return result;
    reportError("Channel has been closed", false);
    return result;
}

void ChannelImpl::reportError(const char *message, bool notifyHandler)
{
    // a channel fails once: a connection destroyed by one of the callbacks
    // below must not report this channel a second time
    if (_failed) return;
    _failed = true;
    // a callback may destroy whatever the text lives in
    const ReportText text(message);
    _state = closed;
    _synchronous = false;
    _queue.clear();

    Monitor monitor(this);
    // the callbacks below may also destroy the connection while this
    // channel is already out of its table, so the connection cannot detach it
    std::optional<Monitor> connection;
    if (_connection != nullptr) connection.emplace(_connection);
    if (!releaseParked()) return;
    const char *reason = text.c_str();
    while (_oldest) {
        {
            auto result = takeOldest();
            result->reportError(reason);
        }
        if (!monitor.valid()) return;
        reason = "Channel is in error state";
    }
    _newest.reset();

    ErrorCallback &callback = notifyHandler ? _errorCallback : _closedCallback;
    if (callback) {
        // a copy: the callback may replace itself
        auto call = callback;
        call(text.c_str());
        if (!monitor.valid()) return;
    }
    // the connection may hold the last share: keep one to the end
    auto self = weak_from_this().lock();
    // an abandoned channel leaves at its close-ok
    if (!_abandoned) {
        if (_connection != nullptr && connection && connection->valid()) _connection->remove(this);
        _connection = nullptr;
    }
    // a failed channel gets no more events to release what its callbacks
    // above parked (requests made on it fail at once)
    releaseParked();
}

void ChannelImpl::abandon(const char *reason)
{
    if (_failed || _connection == nullptr) return;
    // the frames held back may belong to publications under way: none goes
    _queue.clear();
    _synchronous = false;
    Monitor monitor(this);
    // straight to the connection, whatever the channel waited for; the
    // broker answers it with close-ok, which takes the channel out of the
    // connection (its id is not given to another before)
    try {
        _connection->send(ChannelCloseFrame(_id, 0, reason, 0, 0));
    } catch (const std::bad_alloc &) {
        // the connection could not even hold it back: the channel stays
        // in the connection as a failed one, until the connection goes
    }
    if (!monitor.valid()) return;
    _abandoned = true;
    reportError(reason, true);
}

ChannelImpl::Handing ChannelImpl::hand(uint64_t deliveryTag)
{
    Handing previous = _handing;
    _handing = Handing{deliveryTag, false};
    return previous;
}

bool ChannelImpl::handed(const Handing &previous)
{
    bool settled = _handing.settled;
    _handing = previous;
    return settled;
}

void ChannelImpl::settles(uint64_t deliveryTag, bool multiple)
{
    if (_handing.deliveryTag == 0) return;
    // a multiple settlement covers every tag up to its own, 0 all of them
    if (deliveryTag == _handing.deliveryTag || (multiple && (deliveryTag == 0 || deliveryTag > _handing.deliveryTag)))
        _handing.settled = true;
}

void ChannelImpl::reportCancelled(const std::string &tag)
{
    auto found = _consumers.find(tag);
    if (found == _consumers.end()) return;
    auto consumer = found->second;
    _consumers.erase(found);
    consumer->reportCancelled(tag);
}

DeferredConsumer *ChannelImpl::consumer(std::string_view tag) const
{
    if (_abandoned) return nullptr;
    auto found = _consumers.find(tag);
    return found == _consumers.end() ? nullptr : found->second.get();
}

void ChannelImpl::install(const std::string &tag, const std::shared_ptr<DeferredConsumer> &consumer)
{
    _consumers[tag] = consumer;
}

void ChannelImpl::uninstall(const std::string &tag) { _consumers.erase(tag); }

bool ChannelImpl::flush()
{
    _synchronous = false;
    if (_queue.empty() || _connection == nullptr) return true;
    Monitor monitor(this);
    // what goes out now (up to and including the next synchronous frame)
    // goes whole: room for all of it first. Without it the held frames
    // cannot go at all, and no later reply would send them: the channel
    // is given up (its broker requeues what it held, its publications are
    // lost to their holders).
    if (!_connection->reserve(heldRun())) {
        abandon(outOfMemory);
        return monitor.valid();
    }
    while (_connection != nullptr && !_synchronous && !_queue.empty()) {
        bool synchronous = _queue.front().synchronous();
        bool sent = false;
        try {
            // taken from the queue only once the connection has it
            sent = _connection->send(std::move(_queue.front()));
        } catch (const std::bad_alloc &) {
            // the connection could not hold it back: the frames behind
            // it must not go without it
            abandon(outOfMemory);
            return monitor.valid();
        }
        if (!monitor.valid()) return true;
        if (!_queue.empty()) _queue.pop_front();
        if (!sent) return false;
        _synchronous = synchronous;
    }
    return true;
}

size_t ChannelImpl::heldRun() const
{
    size_t size = 0;
    for (const CopiedBuffer &buffer : _queue) {
        size += buffer.size();
        if (buffer.synchronous()) break;
    }
    return size;
}

bool ChannelImpl::fits(const Frame &frame) const
{
    uint32_t limit = _connection ? _connection->maxFrame() : 0;
    return limit == 0 || frame.totalSize() <= limit;
}

bool ChannelImpl::send(const Frame &frame)
{
    // once the channel.close is on its way nothing more is accepted: a
    // dropped frame is never reported as sent
    if (_state == closed || _state == closing || _connection == nullptr) return false;
    try {
        if (waiting()) {
            // a held-back frame must still fit when it is flushed
            if (!fits(frame)) return false;
            _queue.emplace_back(frame);
            return true;
        }
        if (!_connection->send(frame)) return false;
    } catch (const std::bad_alloc &) {
        // the frame could not be copied to be held back: nothing of it is held
        _refusal = outOfMemory;
        return false;
    }
    _synchronous = frame.synchronous();
    return true;
}

bool ChannelImpl::send(CopiedBuffer &&buffer)
{
    if (_state == closed || _state == closing || _connection == nullptr) return false;
    if (waiting()) {
        try {
            _queue.push_back(std::move(buffer));
        } catch (const std::bad_alloc &) {
            _refusal = outOfMemory;
            return false;
        }
        return true;
    }
    bool synchronous = buffer.synchronous();
    if (!_connection->send(std::move(buffer))) return false;
    _synchronous = synchronous;
    return true;
}

bool ChannelImpl::releaseParked() { return releaseAll(this, _parked); }

std::shared_ptr<Deferred> ChannelImpl::takeOldest()
{
    auto result = _oldest;
    _oldest = result->next();
    if (!_oldest) _newest.reset();
    result->unchain();
    return result;
}

}
