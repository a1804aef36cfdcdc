#include "amqp/fields/message.h"

#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "amqp/channel/exception.h"

namespace AMQP {

namespace {

const char *const tooLarge = "message body too large";
// beyond what a process can address at all (47 bits of user space): such a
// body is refused as too large; a smaller one that cannot be had is a want
// of memory, which passes
constexpr uint64_t addressable = uint64_t{1} << 47;

}

Message::Message(std::string exchange, std::string routingKey)
    : Envelope(nullptr, 0), _exchange(std::move(exchange)), _routingKey(std::move(routingKey))
{}

Message::~Message() = default;

void Message::setBodySize(uint64_t size)
{
    // the buffer and the count of received octets hold for the announced
    // size; a second header in the middle of a body must not change it
    if (_received != 0) throw ProtocolException("body size changed while the body arrives");
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        if (size > std::numeric_limits<size_t>::max()) throw ProtocolException(tooLarge);
    }
    setSize(size);
}

void Message::forgo()
{
    _collected.reset();
    setBody(nullptr);
    _received = 0;
    _forgone = true;
}

void Message::append(const char *data, size_t size)
{
    if (_forgone) return;
    if (size > bodySize() - _received) throw ProtocolException("body larger than announced");
    if (size == 0) return;

    // the whole body in one piece: point at it instead of copying
    if (!_collected && _received == 0 && size == bodySize()) {
        setBody(data);
        _received = size;
        return;
    }
    if (!_collected) {
        if (bodySize() >= addressable) throw ProtocolException(tooLarge);
        // reserved whole, so that no piece moves what came before it; the size is asked of malloc
        // first, so that one memory cannot hold is a std::bad_alloc for the receiver to requeue on
        // every allocator, also one that reports a failed operator new instead of throwing
        // (volatile: a compiler may drop a malloc whose block is only freed)
        void *volatile room = std::malloc(static_cast<size_t>(bodySize()));
        if (room == nullptr) throw std::bad_alloc();
        std::free(room);
        auto collected = std::make_shared<std::string>();
        collected->reserve(static_cast<size_t>(bodySize()));
        _collected = std::move(collected);
        setBody(_collected->data());
    }
    _collected->append(data, size);
    _received += size;
}

}
