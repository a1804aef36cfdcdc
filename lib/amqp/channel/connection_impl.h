#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "amqp/channel/monitor.h"
#include "amqp/channel/watchable.h"
#include "amqp/fields/shared_body.h"
#include "amqp/frames/copied_buffer.h"
#include "amqp/transport/login.h"

namespace AMQP {

class Buffer;
class ChannelImpl;
class Connection;
class ConnectionHandler;
class Frame;
class ReceivedFrame;
class Table;
class UnexpectedFrame;

// The state machine of one AMQP connection: handshake, output, the table
// of channels and the orderly close. It does no input or output itself: it
// is fed received bytes through parse and hands what it sends to the
// handler's onData. Owned (by value) by its Connection handle; shares the
// ownership of every channel in its map with the channel's handle. A
// callback may destroy the Connection; every operation that calls out
// checks a Monitor and returns at once when it did.
class ConnectionImpl : public Watchable
{
public:
    enum class State { protocol, handshake, connected, closing, closed };

    ConnectionImpl(Connection *parent, ConnectionHandler *handler, const Login &login, const std::string &vhost);
    ConnectionImpl(const ConnectionImpl &) = delete;
    ConnectionImpl &operator=(const ConnectionImpl &) = delete;
    ~ConnectionImpl() override;

    using Clock = std::chrono::steady_clock;

    // Processes every complete frame at the start of the buffer; returns the
    // bytes consumed. Whatever a frame throws fails the connection with the
    // exception's text; once failed or closed, nothing more is parsed.
    // With a deadline, no further frame is begun once it has passed (the
    // frame under way is finished): interrupted() is then true, and the
    // caller hands the rest again later, so that a loop whose callbacks
    // take long runs its timers (heartbeats) between them.
    size_t parse(const Buffer &buffer, Clock::time_point deadline = Clock::time_point::max());
    // The last parse stopped at its deadline before a complete frame.
    bool interrupted() const { return _interrupted; }
    // Bytes the next frame needs, counted from the first unconsumed byte.
    uint32_t expected() const { return _expected; }

    uint32_t maxFrame() const { return _maxFrame; }
    // The largest body-frame payload: without a frame limit the largest
    // whose frame size fits 32 bits; 0 when a frame cannot carry any (no
    // method frame fits then either, so nothing is published).
    uint32_t maxPayload() const;

    bool usable() const { return _state <= State::connected && !_closeRequested; }
    bool ready() const { return _state == State::connected; }
    bool closing() const { return _state == State::closing; }
    bool closed() const { return _state == State::closed; }
    bool waiting() const;

    // Sends one heartbeat frame; false when refused.
    bool heartbeat();
    // Starts the orderly close: false when a close was requested already or
    // the connection is closed.
    bool close();
    // The transport is gone: fails every channel with the message, without
    // onError; false when the connection was closed already.
    bool fail(const char *message);

    // Channels. add returns the channel's id, 0 when no id is free.
    uint16_t add(const std::shared_ptr<ChannelImpl> &channel);
    void remove(const ChannelImpl *channel);
    std::shared_ptr<ChannelImpl> channel(int id) const;

    // Output; false when the frame is refused and nothing was written. A
    // frame to be held back (before the handshake is done, or behind
    // others held) that memory cannot copy raises std::bad_alloc, and
    // nothing of it is held; the buffer is moved only when it is taken.
    bool send(const Frame &frame);
    bool send(CopiedBuffer &&buffer);
    // The frames held back, and dropping those held after the first n (a
    // publication that could not be held whole).
    size_t held() const { return _queue.size(); }
    void dropHeld(size_t n);
    // Makes room for the next size bytes sent (a publication's frames), so
    // that a want of memory refuses them all before the first is written
    // instead of breaking one; false when the room cannot be had.
    bool reserve(size_t size);
    // The same for size bytes followed by a shared body's frames (share()),
    // which the transport then writes from where the body lies. False, and
    // nothing changed, when the body must be framed and copied as ever: the
    // transport takes none, frames wait behind others, or memory ran out.
    bool reserveShared(size_t size);
    void share(const SharedBody &body);
    // An acknowledgement made while received frames are parsed is held
    // until the parse ends or something else is sent; a multiple one for a
    // higher tag on the same channel replaces the one held, since it covers
    // it. So a consumer that acknowledges each message with the multiple
    // flag sends one frame per read instead of one per message.
    bool acknowledge(uint16_t channel, uint64_t deliveryTag, bool multiple);
    // From gather() to release() what the connection sends is held and then
    // handed to onData in one call, so that the transport writes a whole
    // publication with one system call. No user code may run in between.
    // gather is false when a gathering is already under way (only its
    // starter releases); release is false when onData destroyed the
    // connection.
    bool gather();
    bool release();

    // Used by the connection-class frames while they are processed.
    void setProtocolOk(const Table &server, Table &client);
    const Login &login() const { return _login; }
    void setCapacity(uint16_t channelMax, uint32_t frameMax);
    uint16_t setHeartbeat(uint16_t interval);
    const std::string &vhost() const { return _vhost; }
    void setReady();
    // The connection failed (a bad frame, the broker's close): from now on
    // it is closed; its channels fail, then onError is called, once.
    void reportError(const char *message);
    // connection.close-ok: channels still open fail with "connection
    // closed", then onClosed is called.
    void reportClosed();
    void reportHeartbeat();
    // The broker closes the connection: it is answered with close-ok in any
    // state but closed (also while the client's own close is under way),
    // then the reply text is reported as the connection's error.
    void reportRemoteClose(const char *message);

private:
    // header octets and the end octet of a frame
    static constexpr uint32_t frameOverhead = 8;
    static constexpr uint32_t headerSize = 7;
    static constexpr uint32_t initialMaxFrame = 4096;
    // channel ids are 16 bits and 0 is the connection's own
    static constexpr size_t channelIds = 65535;
    // what the channels still open are failed with when the connection ends
    static constexpr const char *closedText = "connection closed";
    // the report of an exception that carries no text
    static constexpr const char *unexpectedFailure = "unexpected failure while parsing";
    static constexpr const char *outOfMemory = "out of memory";

    bool sendClose();
    // Sends connection.close when a close was requested, the handshake is
    // done and no channel waits for a reply or holds frames back.
    void closeWhenIdle();
    bool waitingChannels() const;
    // Fails every channel; false when a callback destroyed the connection.
    bool failChannels(const char *message);
    void write(const Frame &frame);
    size_t parseFrames(const Buffer &buffer, Clock::time_point deadline);
    void process(ReceivedFrame &frame);
    // Tells the broker of a frame out of order (connection.close with its
    // code), after the acknowledgement held; false when that destroyed the
    // connection.
    bool refuse(const UnexpectedFrame &error);
    // Whether the parse stops before the frame: it is incomplete, or the
    // deadline passed after the first frame; sets what the next one needs.
    bool stopsBefore(const ReceivedFrame &frame, bool first, Clock::time_point deadline);
    // Sends the held acknowledgement; false when that destroyed the
    // connection. One that memory cannot frame stays held, and the
    // std::bad_alloc goes to the caller.
    bool releaseHeld();
    // the bytes of the acknowledgement held, 0 when none
    size_t heldSize() const;

    Connection *_parent;
    ConnectionHandler *_handler;
    State _state = State::protocol;
    bool _closeRequested = false;
    std::unordered_map<uint16_t, std::shared_ptr<ChannelImpl>> _channels;
    // the channels the destructor lets go, with room for as many as were ever open
    std::vector<std::shared_ptr<ChannelImpl>> _leaving;
    uint16_t _nextFreeChannel = 1;
    uint16_t _maxChannels = 0;
    uint32_t _maxFrame = initialMaxFrame;
    uint32_t _expected = headerSize;
    Login _login;
    std::string _vhost;
    std::deque<CopiedBuffer> _queue;
    // output held between gather() and release(); its capacity is kept
    std::vector<char> _gathered;
    bool _gathering = false;
    // frames are being parsed: acknowledgements may be held until the end
    bool _parsing = false;
    // the last parse left complete frames at its deadline
    bool _interrupted = false;
    // the acknowledgement held, if any
    struct HeldAck
    {
        bool held = false;
        uint16_t channel = 0;
        uint64_t deliveryTag = 0;
        bool multiple = false;
    } _ack;
};

}
