#pragma once
#include <memory>

#include "amqp/channel/deferred.h"
#include "amqp/fields/message.h"
#include "amqp/transport/stack_ptr.h"

namespace AMQP {

class BasicHeaderFrame;
class BodyFrame;
class ChannelImpl;
class MetaData;

// Assembles an incoming message from the method frame that begins it, one
// content header and the body frames. The channel's receiver member holds
// it while a message is in progress; the channel outlives it. A whole
// Message is built (in place) only when somebody wants it whole.
class DeferredReceiver : public Deferred
{
public:
    using BeginCallback = std::function<void(const std::string &exchange, const std::string &routingKey)>;
    using SizeCallback = std::function<void(uint64_t bodySize)>;
    using MetaDataCallback = std::function<void(const MetaData &metaData)>;
    using DataCallback = std::function<void(const char *buffer, size_t size)>;
    // a piece of a body that memory could not hold, at its offset in the body
    using UnheldDataCallback = std::function<void(uint64_t offset, const char *buffer, size_t size)>;

    DeferredReceiver(bool failed, ChannelImpl *channel) : Deferred(failed), _channel(channel) {}

    // A message begins.
    virtual void initialize(std::string exchange, std::string routingKey);
    // A shared pointer to this receiver, which keeps it alive while it reports.
    virtual std::shared_ptr<DeferredReceiver> lock() = 0;
    // The whole body arrived.
    virtual void complete() = 0;

    void process(BasicHeaderFrame &frame);
    // A body frame with more bytes than the header announced raises
    // ProtocolException: the message could never complete.
    void process(BodyFrame &frame);

protected:
    // Adds a piece to the message under assembly. When memory cannot hold
    // the body, the message lets it go (Message::forgo) and goes on without
    // it; every piece of such a body, those collected before included, goes
    // to the unheld data callback, so that what was not kept can still be
    // known (its digest), a frame at a time.
    void collect(const char *data, size_t size, uint64_t offset);

    // Tells the begin callback, when set, that a message begins.
    void begin(const std::string &exchange, const std::string &routingKey)
    {
        if (_beginCallback) _beginCallback(exchange, routingKey);
    }

    uint64_t _bodySize = 0;
    ChannelImpl *_channel;
    BeginCallback _beginCallback;
    SizeCallback _sizeCallback;
    MetaDataCallback _metaDataCallback;
    DataCallback _dataCallback;
    UnheldDataCallback _unheldDataCallback;
    stack_ptr<Message> _message;
};

// The setters of every receiver, returning the receiver's own kind.
template <typename Self, typename Base> class ReceiverSetters : public DeferredSetters<Self, Base>
{
public:
    using DeferredSetters<Self, Base>::DeferredSetters;

    Self &onBegin(DeferredReceiver::BeginCallback callback)
    {
        this->_beginCallback = std::move(callback);
        return this->self();
    }
    Self &onSize(DeferredReceiver::SizeCallback callback)
    {
        this->_sizeCallback = std::move(callback);
        return this->self();
    }
    Self &onMetaData(DeferredReceiver::MetaDataCallback callback)
    {
        this->_metaDataCallback = std::move(callback);
        return this->self();
    }
    Self &onData(DeferredReceiver::DataCallback callback)
    {
        this->_dataCallback = std::move(callback);
        return this->self();
    }
};

}
