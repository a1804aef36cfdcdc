#pragma once
#include <string>

#include "amqp/transport/ssl_wrapper.h"
#include "amqp/transport/tcp_ext_state.h"
#include "amqp/transport/tcp_in_buffer.h"
#include "amqp/transport/tcp_out_buffer.h"

namespace AMQP {

// The established TLS connection: writes what the AMQP connection sends
// and hands what it reads to the connection, repeating a read or write that
// OpenSSL asks to repeat when the socket is ready for it. A large body
// shared with its owner is written from where it lies, a bounded share per
// writable event. Owns the socket, the SSL object and both buffers; owned
// by its TcpConnection.
class SslConnected : public TcpExtState
{
public:
    // The operation OpenSSL asked to repeat.
    enum class State { none = 0, write = 1, read = 2, failed = 3 };

    // Takes over the socket, the SSL object and the bytes queued so far.
    SslConnected(TcpExtState *previous, SslWrapper &&ssl, TcpOutBuffer &&buffer);

    size_t queued() const override { return _out.size(); }
    TcpState *process(const Monitor &monitor, int descriptor, int flags) override;
    void send(const char *data, size_t size) override;
    bool reserve(size_t size) override { return !_closed && _state != State::failed && _out.reserve(size); }
    bool reserveShared(size_t size) override { return !_closed && _state != State::failed && _out.reserveShared(size); }
    void share(const SharedBody &body) override;
    void close() override;
    void maxframe(size_t size) override { _pending = size; }

private:
    TcpState *write(const Monitor &monitor);
    // send() without its handling of a want of memory.
    void write(const char *data, size_t size);
    // Reads and delivers; then writes what is queued when the socket takes
    // it, unless write is false (the caller comes from writing).
    TcpState *receive(const Monitor &monitor, bool write = true);
    // What to watch for or do next once OpenSSL wants nothing.
    TcpState *proceed();
    // Follows an OpenSSL result code of the operation; false on a failure.
    bool retry(State operation, int code);
    // As retry, and reports a failure and ends the connection.
    TcpState *repeat(const Monitor &monitor, State operation, int code);
    TcpState *fail(const Monitor &monitor, const char *message);
    void watch(int flags);

    SslWrapper _ssl;
    TcpOutBuffer _out;
    TcpInBuffer _in{TcpInBuffer::initialCapacity};
    State _state;
    bool _closed = false;
    // the frame size to resize the incoming buffer to, 0 = none
    size_t _pending = 0;
    // the flags last asked to be watched for
    int _watching = 0;
    // a failure of send(), reported by the next event
    std::string _failure;
};

}
