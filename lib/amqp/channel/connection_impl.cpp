#include "amqp/channel/connection_impl.h"

#include <exception>
#include <new>
#include <vector>

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/connection.h"
#include "amqp/channel/connection_handler.h"
#include "amqp/channel/exception.h"
#include "amqp/channel/report_text.h"
#include "amqp/fields/reduced_buffer.h"
#include "amqp/frames/basic_ack_frame.h"
#include "amqp/frames/connection_close_frame.h"
#include "amqp/frames/connection_close_ok_frame.h"
#include "amqp/frames/ext_frame.h"
#include "amqp/frames/heartbeat_frame.h"
#include "amqp/frames/passthrough_buffer.h"
#include "amqp/frames/protocol_header_frame.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// Whether a parse's deadline has passed; none is read from the clock.
bool passed(ConnectionImpl::Clock::time_point deadline)
{
    return deadline != ConnectionImpl::Clock::time_point::max() && ConnectionImpl::Clock::now() >= deadline;
}

}

ConnectionImpl::ConnectionImpl(Connection *parent, ConnectionHandler *handler, const Login &login,
                               const std::string &vhost)
    : _parent(parent), _handler(handler), _login(login), _vhost(vhost)
{
    send(ProtocolHeaderFrame());
}

ConnectionImpl::~ConnectionImpl()
{
    // a channel in the middle of its own failure report (whose callback
    // destroys this connection) has to forget the connection too; the room
    // for the list was made as the channels were added, for want of memory
    // here would end the process
    _leaving.clear();
    for (const auto &entry : _channels) _leaving.push_back(entry.second);
    // the destructor must not throw, whatever the callbacks it runs do; and
    // each step is taken whatever the one before met, so that every result
    // still pending reports, exactly once
    try {
        releaseHeld();
    } catch (...) {}
    try {
        close();
    } catch (...) {}
    _state = State::closed;
    try {
        failChannels(closedText);
    } catch (...) {}
    for (const auto &channel : _leaving) channel->detach();
    _channels.clear();
}

size_t ConnectionImpl::parse(const Buffer &buffer, Clock::time_point deadline)
{
    _interrupted = false;
    // a parse started from a callback of this one leaves the release to it
    if (_parsing) return parseFrames(buffer, deadline);
    _parsing = true;
    Monitor monitor(this);
    size_t processed = parseFrames(buffer, deadline);
    if (!monitor.valid()) return processed;
    _parsing = false;
    releaseHeld();
    return processed;
}

size_t ConnectionImpl::parseFrames(const Buffer &buffer, Clock::time_point deadline)
{
    if (_state == State::closed) return 0;
    size_t processed = 0;
    Monitor monitor(this);
    // anything thrown while a frame is decoded or processed, a user
    // callback's exception too, ends the connection with its text instead
    // of escaping into the transport and its event loop
    std::string failure;
    try {
        while (processed < buffer.size()) {
            ReducedBuffer rest(buffer, processed);
            ReceivedFrame frame(rest, _maxFrame);
            if (stopsBefore(frame, processed == 0, deadline)) return processed;
            process(frame);
            processed += frame.totalSize();
            if (!monitor.valid()) return processed;
            // failed, or closed by the broker: what follows is not looked at
            if (_state == State::closed) return processed;
        }
    } catch (const std::bad_alloc &) {
        failure = outOfMemory;
    } catch (const UnexpectedFrame &error) {
        failure = error.what();
        if (monitor.valid() && !refuse(error)) return processed;
    } catch (const std::exception &error) {
        failure = error.what();
    } catch (...) {
        failure = unexpectedFailure;
    }
    // a callback may have destroyed the connection before the exception
    if (!monitor.valid()) return processed;
    if (!failure.empty()) {
        reportError(failure.c_str());
        return processed;
    }
    _expected = headerSize;
    closeWhenIdle();
    return processed;
}

bool ConnectionImpl::refuse(const UnexpectedFrame &error)
{
    if (_state != State::connected) return true;
    Monitor monitor(this);
    try {
        // what the user settled goes first: those deliveries were handled
        if (!releaseHeld()) return false;
        write(ConnectionCloseFrame(UnexpectedFrame::replyCode, error.what(), error.classID(), error.methodID()));
    } catch (const std::exception &) {
        // no memory for the frames, or a text too long for its field: the
        // transport's close ends the connection all the same
    }
    return monitor.valid();
}

void ConnectionImpl::process(ReceivedFrame &frame)
{
    // Want of memory while a channel's frame is processed (in a callback
    // of the user, often) is that channel's: it is given up, and the
    // broker requeues what it held; the connection and its other channels
    // go on. On the connection's own channel it ends the connection.
    Monitor monitor(this);
    try {
        frame.process(this);
    } catch (const std::bad_alloc &) {
        if (!monitor.valid()) return;
        std::shared_ptr<ChannelImpl> channel = frame.channel() != 0 ? this->channel(frame.channel()) : nullptr;
        if (!channel) throw;
        channel->abandon(outOfMemory);
    }
}

bool ConnectionImpl::stopsBefore(const ReceivedFrame &frame, bool first, Clock::time_point deadline)
{
    if (!frame.complete()) {
        _expected = frame.header() ? frame.totalSize() : headerSize;
        return true;
    }
    // the frames processed so far took their time: the rest waits
    if (first || !passed(deadline)) return false;
    _expected = frame.totalSize();
    _interrupted = true;
    return true;
}

uint32_t ConnectionImpl::maxPayload() const
{
    if (_maxFrame == 0) return ExtFrame::maxPayloadSize;
    return _maxFrame > frameOverhead ? _maxFrame - frameOverhead : 0;
}

bool ConnectionImpl::waiting() const
{
    if (_state == State::connected || _state == State::closed) return waitingChannels();
    return true;
}

bool ConnectionImpl::waitingChannels() const
{
    for (const auto &entry : _channels)
        if (entry.second->waiting()) return true;
    return false;
}

bool ConnectionImpl::heartbeat()
{
    // called from a timer of the loop: a heartbeat that cannot be held
    // back is not sent, and the next one comes
    try {
        return send(HeartbeatFrame());
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool ConnectionImpl::close()
{
    if (_closeRequested || _state == State::closed) return false;
    // closing a channel may change the map: walk a copy, made before the
    // close counts as requested, so that one memory refused can be asked again
    std::vector<std::shared_ptr<ChannelImpl>> channels;
    channels.reserve(_channels.size());
    for (const auto &entry : _channels) channels.push_back(entry.second);
    _closeRequested = true;

    Monitor monitor(this);
    for (const auto &channel : channels) {
        channel->close();
        if (!monitor.valid()) return true;
    }
    closeWhenIdle();
    return true;
}

void ConnectionImpl::closeWhenIdle()
{
    if (_closeRequested && _state == State::connected && !waiting()) sendClose();
}

bool ConnectionImpl::sendClose()
{
    static constexpr uint16_t replyCode = 0;
    Monitor monitor(this);
    send(ConnectionCloseFrame(replyCode, "shutdown", 0, 0));
    if (!monitor.valid()) return false;
    _state = State::closing;
    return true;
}

bool ConnectionImpl::fail(const char *message)
{
    if (_state == State::closed) return false;
    _state = State::closed;
    failChannels(message);
    return true;
}

bool ConnectionImpl::failChannels(const char *message)
{
    // a callback may destroy whatever the text lives in
    const ReportText text(message);
    Monitor monitor(this);
    while (!_channels.empty()) {
        {
            auto entry = *_channels.begin();
            entry.second->reportError(text.c_str(), true);
            if (!monitor.valid()) return false;
            // a channel that did not leave by itself (one given up, which
            // waited for its close-ok) must not be visited again
            auto found = _channels.find(entry.first);
            if (found != _channels.end() && found->second == entry.second) {
                _channels.erase(found);
                entry.second->detach();
            }
        }
        // the last share of a channel went just now: the finalize callbacks
        // of its results may have destroyed this connection
        if (!monitor.valid()) return false;
    }
    return true;
}

void ConnectionImpl::reportError(const char *message)
{
    // a failed connection is done with: it reports once, takes no more
    // frames and opens no more channels
    if (_state == State::closed) return;
    _state = State::closed;
    const ReportText text(message);
    if (!failChannels(text.c_str())) return;
    _handler->onError(_parent, text.c_str());
}

void ConnectionImpl::reportRemoteClose(const char *message)
{
    const ReportText text(message);
    if (_state != State::closed) {
        Monitor monitor(this);
        write(ConnectionCloseOKFrame());
        if (!monitor.valid()) return;
    }
    reportError(text.c_str());
}

uint16_t ConnectionImpl::add(const std::shared_ptr<ChannelImpl> &channel)
{
    if (_maxChannels != 0 && _channels.size() >= _maxChannels) return 0;
    // every id in use: the search below would never end
    if (_channels.size() >= channelIds) return 0;
    uint16_t id = _nextFreeChannel;
    while (id == 0 || _channels.count(id) != 0) ++id;
    // the destructor's list of channels to let go never allocates
    _leaving.reserve(_channels.size() + 1);
    _channels[id] = channel;
    _nextFreeChannel = static_cast<uint16_t>(id + 1);
    return id;
}

void ConnectionImpl::remove(const ChannelImpl *channel)
{
    if (channel->id() == 0) return;
    auto found = _channels.find(channel->id());
    if (found != _channels.end() && found->second.get() == channel) _channels.erase(found);
}

std::shared_ptr<ChannelImpl> ConnectionImpl::channel(int id) const
{
    auto found = _channels.find(static_cast<uint16_t>(id));
    if (found == _channels.end() || found->first != id) return {};
    return found->second;
}

namespace {

// Encodes one frame at the end of a byte vector: room for the frame's exact
// size is made once, and each piece is copied into it, so that the many
// small pieces of a frame cost a copy each, not a growth check and an
// insertion. A frame that writes more than it announced still grows the
// vector; the vector ends where the frame's last byte was written.
class GatherBuffer : public OutBuffer
{
public:
    GatherBuffer(std::vector<char> &bytes, size_t expected) : _bytes(bytes), _end(bytes.size())
    {
        _bytes.resize(_end + expected);
        _room = expected;
    }
    ~GatherBuffer() override { _bytes.resize(_end); }
    GatherBuffer(const GatherBuffer &) = delete;
    GatherBuffer &operator=(const GatherBuffer &) = delete;

    void append(const void *data, size_t size) override
    {
        if (size == 0) return;
        if (size > _room) grow(size);
        copy(_bytes.data() + _end, data, size);
        _end += size;
        _room -= size;
    }

private:
    // out of line, so that the common path saves no registers
    [[gnu::noinline]] void grow(size_t size)
    {
        _bytes.resize(_end + size);
        _room = size;
    }

    std::vector<char> &_bytes;
    size_t _end;
    size_t _room = 0;
};

}

void ConnectionImpl::write(const Frame &frame)
{
    if (!_gathering) {
        PassthroughBuffer buffer(_parent, _handler, frame);
        return;
    }
    GatherBuffer buffer(_gathered, frame.totalSize());
    frame.fill(buffer);
    if (frame.needsSeparator()) buffer.add(frameEnd);
}

bool ConnectionImpl::gather()
{
    if (_gathering) return false;
    _gathering = true;
    return true;
}

bool ConnectionImpl::release()
{
    _gathering = false;
    if (_gathered.empty()) return true;
    // taken out of the connection first: onData may destroy it
    std::vector<char> gathered = std::move(_gathered);
    Monitor monitor(this);
    _handler->onData(_parent, gathered.data(), gathered.size());
    if (!monitor.valid()) return false;
    gathered.clear();
    _gathered = std::move(gathered);
    return true;
}

bool ConnectionImpl::acknowledge(uint16_t channel, uint64_t deliveryTag, bool multiple)
{
    // outside a parse nothing says when the next chance to write comes
    if (!_parsing || _state != State::connected || _closeRequested || !_queue.empty())
        return send(BasicAckFrame(channel, deliveryTag, multiple));
    bool covers = multiple && _ack.held && _ack.channel == channel && deliveryTag > _ack.deliveryTag;
    if (!covers && !releaseHeld()) return false;
    _ack = {true, channel, deliveryTag, multiple};
    return true;
}

bool ConnectionImpl::releaseHeld()
{
    if (!_ack.held) return true;
    // not held while it is sent: the send's own release finds nothing
    _ack.held = false;
    Monitor monitor(this);
    try {
        send(BasicAckFrame(_ack.channel, _ack.deliveryTag, _ack.multiple));
    } catch (const std::bad_alloc &) {
        // Nothing of it was written. The deliveries it settles are not
        // settled until the broker has it: it stays held, goes before what
        // is sent next, and the caller hears of the want of memory.
        if (monitor.valid()) _ack.held = true;
        throw;
    }
    return monitor.valid();
}

bool ConnectionImpl::send(const Frame &frame)
{
    // what was acknowledged before goes out before
    if (!releaseHeld()) return false;
    if (_state == State::closing || _state == State::closed) return false;
    if (_closeRequested && !frame.partOfShutdown() && !frame.partOfHandshake()) return false;
    if (_maxFrame != 0 && frame.totalSize() > _maxFrame) return false;
    if ((_state == State::connected && _queue.empty()) || frame.partOfHandshake()) write(frame);
    else _queue.emplace_back(frame);
    return true;
}

void ConnectionImpl::dropHeld(size_t n)
{
    while (_queue.size() > n) _queue.pop_back();
}

size_t ConnectionImpl::heldSize() const
{
    return _ack.held ? BasicAckFrame(_ack.channel, _ack.deliveryTag, _ack.multiple).totalSize() : 0;
}

bool ConnectionImpl::reserve(size_t size)
{
    // frames that wait in the queue are copied one by one when they come
    if (_state != State::connected || !_queue.empty()) return true;
    // a held acknowledgement goes first, into the same room: were it left
    // out, the publication's last frame could find none and be cut off
    size += heldSize();
    if (!_gathering) return _handler->onReserve(_parent, size);
    try {
        _gathered.reserve(_gathered.size() + size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool ConnectionImpl::reserveShared(size_t size)
{
    if (_state != State::connected || !_queue.empty() || _gathering) return false;
    return _handler->onReserveShared(_parent, size + heldSize());
}

void ConnectionImpl::share(const SharedBody &body) { _handler->onShared(_parent, body); }

bool ConnectionImpl::send(CopiedBuffer &&buffer)
{
    if (!releaseHeld()) return false;
    if (_state != State::connected) return false;
    if (!_queue.empty()) _queue.push_back(std::move(buffer));
    else if (_gathering) _gathered.insert(_gathered.end(), buffer.data(), buffer.data() + buffer.size());
    else _handler->onData(_parent, buffer.data(), buffer.size());
    return true;
}

void ConnectionImpl::setProtocolOk(const Table &server, Table &client)
{
    Monitor monitor(this);
    _handler->onProperties(_parent, server, client);
    if (!monitor.valid()) return;
    if (_state == State::protocol) _state = State::handshake;
}

void ConnectionImpl::setCapacity(uint16_t channelMax, uint32_t frameMax)
{
    _maxChannels = channelMax;
    _maxFrame = frameMax;
}

uint16_t ConnectionImpl::setHeartbeat(uint16_t interval) { return _handler->onNegotiate(_parent, interval); }

void ConnectionImpl::setReady()
{
    _state = State::connected;
    Monitor monitor(this);
    _handler->onReady(_parent);
    if (!monitor.valid()) return;
    while (!_queue.empty()) {
        // frames sent meanwhile queue up behind, so the order holds
        const CopiedBuffer &front = _queue.front();
        _handler->onData(_parent, front.data(), front.size());
        if (!monitor.valid()) return;
        _queue.pop_front();
    }
    closeWhenIdle();
}

void ConnectionImpl::reportClosed()
{
    _state = State::closed;
    // channels that stayed open (a consumer, publications awaiting their
    // confirms) will get no more replies
    if (!failChannels(closedText)) return;
    _handler->onClosed(_parent);
}

void ConnectionImpl::reportHeartbeat() { _handler->onHeartbeat(_parent); }

}
