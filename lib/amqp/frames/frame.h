#pragma once
#include <cstdint>

namespace AMQP {

class ConnectionImpl;
class OutBuffer;

// Every frame ends with this octet on the wire.
constexpr uint8_t frameEnd = 0xCE;

// Base of every frame. totalSize() is exactly what fill writes plus the
// end octet when needsSeparator() is true: the copying buffer relies on it.
class Frame
{
public:
    virtual ~Frame() = default;
    virtual uint32_t totalSize() const = 0;
    virtual void fill(OutBuffer &buffer) const = 0;
    // may be sent while the connection is still in its handshake
    virtual bool partOfHandshake() const { return false; }
    // may be sent while the connection is closing
    virtual bool partOfShutdown() const { return false; }
    virtual bool needsSeparator() const { return true; }
    // the channel waits for the broker's reply before sending on
    virtual bool synchronous() const { return false; }
    // acts on a received frame
    virtual bool process(ConnectionImpl *connection);
};

}
