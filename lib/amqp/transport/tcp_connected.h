#pragma once
#include "amqp/transport/tcp_ext_state.h"
#include "amqp/transport/tcp_in_buffer.h"
#include "amqp/transport/tcp_out_buffer.h"

namespace AMQP {

// The established plain TCP connection: writes what the AMQP connection
// sends (directly while nothing waits and the handler schedules no flush,
// else queued until the flush or until writable) and
// hands what it reads to the connection. Owns the socket (taken over from
// the resolver) and both buffers; owned by its TcpConnection.
class TcpConnected : public TcpExtState
{
public:
    // Takes over the socket and the bytes queued before the connect, writes
    // them and starts watching the socket.
    TcpConnected(TcpExtState *previous, TcpOutBuffer &&buffer);
    ~TcpConnected() override;

    size_t queued() const override { return _out.size(); }
    TcpState *process(const Monitor &monitor, int descriptor, int flags) override;
    void send(const char *data, size_t size) override;
    bool reserve(size_t size) override { return !_closed && _failure == nullptr && _out.reserve(size); }
    bool reserveShared(size_t size) override { return !_closed && _failure == nullptr && _out.reserveShared(size); }
    void share(const SharedBody &body) override;
    void close() override;
    void maxframe(size_t size) override { _pending = size; }

private:
    // Watch for readable, and for writable while bytes wait.
    void watch();
    // Shuts the socket down for writing.
    void shutdown();
    // Writes what is queued; this state, the final one, or null.
    TcpState *flush(const Monitor &monitor);
    // Whether a read or send result means that the connection is gone; when
    // it does and close() was not called, the loss is reported as an error.
    bool gone(ssize_t result);
    // The final state, or null when the connection was destroyed.
    static TcpState *finish(const Monitor &monitor, TcpParent *parent);
    TcpState *receive(const Monitor &monitor);
    // Gives the connection up after memory ran out while sending.
    void abandon();

    TcpOutBuffer _out;
    TcpInBuffer _in{TcpInBuffer::initialCapacity};
    // the frame size to resize the incoming buffer to, 0 = none
    size_t _pending = 0;
    bool _closed = false;
    // set when memory ran out in the middle of what was sent: the broker
    // would read a broken frame, so nothing more is written
    const char *_failure = nullptr;
    // true while received frames are processed: sends are gathered
    bool _corked = false;
    // the flags last asked to be watched for
    int _watching = 0;
};

}
