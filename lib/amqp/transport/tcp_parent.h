#pragma once
#include <cstddef>
#include <cstdint>

typedef struct ssl_st SSL;

namespace AMQP {

class Buffer;
class TcpState;

// What the transport states ask of their connection; TcpConnection is the
// only implementer. Each call may destroy the connection (and with it the
// calling state): the state checks its Monitor afterwards.
class TcpParent
{
public:
    virtual ~TcpParent() = default;

    virtual void onConnected(TcpState *state) = 0;
    virtual bool onSecuring(TcpState *state, SSL *ssl) = 0;
    virtual bool onSecured(TcpState *state, const SSL *ssl) = 0;
    // Hands received bytes to the AMQP connection; returns the bytes consumed.
    virtual uint64_t onReceived(TcpState *state, const Buffer &buffer) = 0;
    // Watch a descriptor for the flags, or stop (0).
    virtual void onIdle(TcpState *state, int descriptor, int flags) = 0;
    // A failure; connected says whether an established socket is given up
    // (its loss is then reported by the state's clean-up).
    virtual void onError(TcpState *state, const char *message, bool connected = true) = 0;
    // An established socket has been closed.
    virtual void onLost(TcpState *state) = 0;
    // Bytes wait to be written once the loop's turn ends (the handler then
    // calls flush); false when they must be written at once.
    virtual bool onPending(TcpState *state) = 0;
    // The bytes the AMQP connection needs next.
    virtual uint32_t expected() = 0;
    // The last onReceived stopped early and left complete frames in the
    // buffer: they are handed again (to process, from the handler's resume)
    // before the socket is read again.
    virtual bool interrupted() = 0;
};

}
