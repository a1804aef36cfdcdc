#include "amqp/channel/deferred_receiver.h"

#include <new>
#include <utility>

#include "amqp/channel/exception.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/body_frame.h"

namespace AMQP {

void DeferredReceiver::initialize(std::string exchange, std::string routingKey) { begin(exchange, routingKey); }

void DeferredReceiver::process(BasicHeaderFrame &frame)
{
    auto self = lock();
    _bodySize = frame.bodySize();
    if (_sizeCallback) _sizeCallback(_bodySize);
    if (_message) {
        _message->setBodySize(_bodySize);
        // the header frame is done with once it is processed: its properties
        // move into the message instead of being copied string by string
        _message->set(frame.takeMetaData());
    }
    if (_metaDataCallback) _metaDataCallback(_message ? static_cast<const MetaData &>(*_message) : frame.metaData());
    if (_bodySize == 0) complete();
}

void DeferredReceiver::process(BodyFrame &frame)
{
    auto self = lock();
    if (frame.payloadSize() > _bodySize) throw ProtocolException("body frame larger than the announced body size");
    _bodySize -= frame.payloadSize();
    if (_dataCallback) _dataCallback(frame.payload(), frame.payloadSize());
    if (_message) collect(frame.payload(), frame.payloadSize(), _message->bodySize() - _bodySize - frame.payloadSize());
    if (_bodySize == 0) complete();
}

void DeferredReceiver::collect(const char *data, size_t size, uint64_t offset)
{
    if (!_message->forgone()) {
        try {
            _message->append(data, size);
            return;
        } catch (const std::bad_alloc &) {
            // the rest of the body is skipped, and the connection goes on;
            // what came before is told first, while it is still there
            const uint64_t received = _message->received();
            if (_unheldDataCallback && received != 0) _unheldDataCallback(0, _message->body(), received);
            _message->forgo();
        }
    }
    if (_unheldDataCallback) _unheldDataCallback(offset, data, size);
}

}
