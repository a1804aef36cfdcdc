#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "amqp/channel/content_sequence.h"
#include "amqp/channel/deferred.h"
#include "amqp/channel/exception.h"
#include "amqp/channel/exchange_type.h"
#include "amqp/channel/monitor.h"
#include "amqp/fields/body_pieces.h"
#include "amqp/frames/copied_buffer.h"

namespace AMQP {

class Connection;
class ConnectionImpl;
class DeferredCancel;
class DeferredConfirm;
class DeferredConsumer;
class DeferredDelete;
class DeferredGet;
class DeferredQueue;
class DeferredRecall;
class DeferredReceiver;
class Envelope;
class Frame;
class Table;

// The state machine of one channel. Shared-owned by its Channel handle, by
// its connection's channel map (from attach until it leaves the
// connection), by a Tagger that wraps it, and while they run by its own
// operations. It keeps its pending results in a chain, oldest first, and
// hands each reply of the broker to the oldest: it sends a synchronous
// request only after the previous one was answered and holds later frames
// back until then. A callback may destroy it; every operation that calls
// out checks a Monitor.
class ChannelImpl : public Watchable, public std::enable_shared_from_this<ChannelImpl>
{
public:
    enum State { connected, ready, closing, closed };

    using ReadyCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const char *message)>;

    ChannelImpl() = default;
    ChannelImpl(const ChannelImpl &) = delete;
    ChannelImpl &operator=(const ChannelImpl &) = delete;
    ~ChannelImpl() override;

    // Registers with the connection and sends channel.open; false when no
    // id was free or the connection refused the frame.
    bool attach(Connection *connection);
    // The connection is going: from now on nothing is sent.
    void detach() { _connection = nullptr; }

    void onReady(ReadyCallback callback);
    // On a channel that is not usable the callback runs at once with the reason.
    void onError(ErrorCallback callback);
    // Told with "Channel has been closed" when channel.close-ok ended the
    // channel; the error callback is not told then. Used by a Tagger to
    // settle what it still waits for.
    void onClosed(ErrorCallback callback) { _closedCallback = std::move(callback); }

    bool usable() const { return _state == connected || _state == ready; }
    uint16_t id() const { return _id; }
    bool waiting() const { return _synchronous || !_queue.empty(); }
    uint32_t maxPayload() const;

    // Requests. A request whose frame cannot be sent returns a result that
    // failed at once; a no-wait request one that succeeded at once. Neither
    // enters the chain of results that wait for replies.
    Deferred &declareExchange(const std::string &name, ExchangeType type, int flags, const Table &arguments);
    Deferred &removeExchange(const std::string &name, int flags);
    Deferred &bindExchange(const std::string &source, const std::string &target, const std::string &routingKey,
                           const Table &arguments);
    Deferred &unbindExchange(const std::string &source, const std::string &target, const std::string &routingKey,
                             const Table &arguments);
    DeferredQueue &declareQueue(const std::string &name, int flags, const Table &arguments);
    Deferred &bindQueue(const std::string &exchange, const std::string &queue, const std::string &routingKey,
                        const Table &arguments);
    Deferred &unbindQueue(const std::string &exchange, const std::string &queue, const std::string &routingKey,
                          const Table &arguments);
    DeferredDelete &purgeQueue(const std::string &name);
    DeferredDelete &removeQueue(const std::string &name, int flags);
    Deferred &setQos(uint16_t prefetchCount, bool global);
    DeferredConsumer &consume(const std::string &queue, const std::string &tag, int flags, const Table &arguments);
    DeferredCancel &cancel(const std::string &tag);
    DeferredGet &get(const std::string &queue, int flags);
    Deferred &recover(int flags);
    Deferred &pause();
    Deferred &resume();
    Deferred &startTransaction();
    Deferred &commitTransaction();
    Deferred &rollbackTransaction();
    DeferredConfirm &confirmSelect();
    // On a closed channel the result succeeds at once; on a closing one it fails at once.
    Deferred &close();
    DeferredRecall &recall();

    // Fire and forget: true when every frame was accepted. Once the channel
    // is closing or closed they return false.
    bool publish(const std::string &exchange, const std::string &routingKey, const Envelope &envelope, int flags);
    // The same, with every frame of the publication going through sender
    // (a Tagger numbers its publications this way).
    // A reference to the caller's callable, valid for the one call it is
    // passed to: a publication makes no std::function of its own.
    class FrameSender
    {
    public:
        template <typename Send>
        requires(!std::is_same_v<std::remove_cvref_t<Send>, FrameSender>) FrameSender(const Send &send)
            : _send(&send), _call([](const void *send, const Frame &frame) {
                  return static_cast<bool>((*static_cast<const Send *>(send))(frame));
              })
        {}
        bool operator()(const Frame &frame) const { return _call(_send, frame); }

    private:
        const void *_send;
        bool (*_call)(const void *send, const Frame &frame);
    };
    bool publish(const std::string &exchange, const std::string &routingKey, const Envelope &envelope, int flags,
                 const FrameSender &sender);
    bool ack(uint64_t deliveryTag, int flags);
    bool reject(uint64_t deliveryTag, int flags);

    // Used by the received frames and the receivers.
    void reportReady();
    bool reportClosed();
    void reportError(const char *message, bool notifyHandler);
    void reportCancelled(const std::string &tag);
    template <typename... Values> bool reportSuccess(Values &&...values);

    // Gives the channel up from this side, for a reason of the client's
    // own (want of memory): what it holds back is dropped, its results and
    // its error callback fail with the reason, and channel.close goes to
    // the broker, which requeues what the channel's consumers still held.
    // Until close-ok the channel keeps its id and takes no more deliveries.
    // May destroy the channel.
    void abandon(const char *reason);

    // The delivery a message callback is being handed (saved and restored
    // around the call), and whether the callback settled it.
    struct Handing
    {
        uint64_t deliveryTag = 0;
        bool settled = false;
    };
    Handing hand(uint64_t deliveryTag);
    // Whether the delivery handed was settled; restores the one before.
    bool handed(const Handing &previous);

    // Why the last publication was refused, null when it was not: "out of
    // memory", a name too long for its field, a frame beyond the
    // connection's frame size, the channel's state as onError names it, or
    // a connection that takes no more frames. A text of static storage.
    const char *refusal() const { return _refusal; }
    // The refusal, and error, for want of memory.
    static constexpr const char *outOfMemory = "out of memory";

    // Null once the channel was abandoned: deliveries then find nobody.
    DeferredConsumer *consumer(std::string_view tag) const;
    void install(const std::string &tag, const std::shared_ptr<DeferredConsumer> &consumer);
    void uninstall(const std::string &tag);
    void install(const std::shared_ptr<DeferredReceiver> &receiver) { _receiver = receiver; }
    DeferredReceiver *receiver() const { return _abandoned ? nullptr : _receiver.get(); }
    DeferredRecall *recalls() const { return _abandoned ? nullptr : _recalls.get(); }
    DeferredConfirm *confirm() const { return _confirm.get(); }
    // Where the channel's received frames stand in a message's order.
    ContentSequence &content() { return _content; }

    // The frame fits the connection's frame limit.
    bool fits(const Frame &frame) const;
    // Room for a publication's frames in what the connection writes now;
    // false when memory runs out for it.
    bool reserve(const Frame &method, const Frame &header, uint64_t bodySize);
    // The same for a body its owner keeps alive, written from where it lies;
    // false when it is to be framed and copied as ever.
    bool reserveShared(const Frame &method, const Frame &header, const Envelope &envelope);
    // Sends the frames held back, up to and including the next synchronous one.
    bool flush();
    bool send(const Frame &frame);
    bool send(CopiedBuffer &&buffer);

private:
    // bodies up to this size are gathered with their publication's other frames
    static constexpr uint64_t gatherLimit = 64 * 1024;

    // publish without the gathering: each frame goes to the sender
    bool publishFrames(const std::string &exchange, const std::string &routingKey, const Envelope &envelope, int flags,
                       const FrameSender &sender);
    // the frames of one publication, to the sender
    bool sendFrames(const std::string &exchange, const std::string &routingKey, const Envelope &envelope, int flags,
                    const FrameSender &sender);
    // the body frames cut from the pieces' concatenation, a frame that spans two pieces written from both
    bool sendBody(const BodyPieces &pieces, const FrameSender &sender);

    enum class Sent { refused, awaitsReply, needsNoReply };

    // Sends the frame that make() builds; refused when it cannot be built
    // (a name too long for its field) or the channel or connection refused it.
    template <typename Make> Sent sendBuilt(Make &&make)
    {
        using FrameType = std::invoke_result_t<Make>;
        std::optional<FrameType> frame;
        try {
            frame.emplace(make());
        } catch (const Exception &) {
            return Sent::refused;
        }
        if (!send(*frame)) return Sent::refused;
        return frame->synchronous() ? Sent::awaitsReply : Sent::needsNoReply;
    }

    // Sends a request and returns its result: chained when it waits for a
    // reply, settled at once when it needs none, failed at once when its
    // frame could not be sent.
    template <typename Result, typename Make, typename... Args> Result &request(Make &&make, Args &&...args)
    {
        return *requestShared<Result>(std::forward<Make>(make), std::forward<Args>(args)...);
    }

    template <typename Result, typename Make, typename... Args>
    std::shared_ptr<Result> requestShared(Make &&make, Args &&...args)
    {
        Sent sent = sendBuilt(make);
        auto result = std::make_shared<Result>(std::forward<Args>(args)..., sent == Sent::refused);
        if (sent == Sent::awaitsReply) chain(result);
        else {
            if (sent == Sent::needsNoReply) result->settle();
            park(result);
        }
        return result;
    }

    template <typename Result> Result &chain(const std::shared_ptr<Result> &result)
    {
        if (_newest) _newest->add(result);
        else _oldest = result;
        _newest = result;
        return *result;
    }

    // Keeps a result that waits for nothing alive while the caller sets its
    // callbacks; released at the channel's next event, or when it fails.
    template <typename Result> Result &park(const std::shared_ptr<Result> &result)
    {
        _parked.push_back(result);
        return *result;
    }

    // Why the channel is not usable, as its error callback is told.
    const char *unusable() const;
    // Bytes of the frames held back up to and including the next synchronous one.
    size_t heldRun() const;
    // A settlement went out: notes whether it covers the delivery handed.
    void settles(uint64_t deliveryTag, bool multiple);

    // Lets the parked results go; false when their finalize callbacks
    // destroyed the channel.
    bool releaseParked();
    // Unchains the oldest result and returns it.
    std::shared_ptr<Deferred> takeOldest();

    ConnectionImpl *_connection = nullptr;
    ReadyCallback _readyCallback;
    ErrorCallback _errorCallback;
    ErrorCallback _closedCallback;
    std::shared_ptr<DeferredRecall> _recalls;
    std::shared_ptr<DeferredConfirm> _confirm;
    // found by a tag read in place from a delivery, without a string made for it
    std::map<std::string, std::shared_ptr<DeferredConsumer>, std::less<>> _consumers;
    std::shared_ptr<Deferred> _oldest;
    std::shared_ptr<Deferred> _newest;
    std::vector<std::shared_ptr<Deferred>> _parked;
    uint16_t _id = 0;
    State _state = closed;
    std::deque<CopiedBuffer> _queue;
    bool _synchronous = false;
    // reportError has run (or is running)
    bool _failed = false;
    // given up by abandon(): out of the connection only at close-ok
    bool _abandoned = false;
    Handing _handing;
    const char *_refusal = nullptr;
    std::shared_ptr<DeferredReceiver> _receiver;
    ContentSequence _content;
};

template <typename... Values> bool ChannelImpl::reportSuccess(Values &&...values)
{
    if (!_oldest) return true;
    Monitor monitor(this);
    if (!releaseParked()) return false;
    flush();
    if (!monitor.valid()) return false;
    // the callbacks above may have failed the channel, which reported the
    // whole chain already
    if (!_oldest) return true;
    {
        // unchained before it reports, so whatever its callbacks do to the
        // channel, it is reported exactly once
        auto result = takeOldest();
        result->reportSuccess(std::forward<Values>(values)...);
    }
    return monitor.valid();
}

}
