#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>

struct addrinfo;
#include "amqp/transport/connection_order.h"
#include "amqp/transport/pipe.h"
#include "amqp/transport/ssl_context.h"
#include "amqp/transport/ssl_verification.h"
#include "amqp/transport/tcp_ext_state.h"
#include "amqp/transport/tcp_out_buffer.h"

namespace AMQP {

// The first state of every TcpConnection: looks up the broker's host and
// connects a non-blocking socket on a thread of its own, then wakes the
// loop through a pipe. A connection to an address that has another after
// it first hears the broker answer within the time-out, else goes on to
// the next address: a node that is frozen still accepts connections. A
// plain one sends the protocol header there; a secure one sends a TLS hello
// on a probing connection of its own and connects again once answered.
// Bytes the connection sends meanwhile are queued and
// handed to the next state. For a secure address the thread also prepares
// the TLS context before it connects. The thread touches nothing but this
// object, and the loop thread reads what it produced (socket, context,
// failure texts) only after joining it. Owned by its TcpConnection; its destructor waits for an
// unfinished thread and closes a socket it connected.
class TcpResolver : public TcpExtState
{
public:
    // The failure text of a secure address when no OpenSSL can be bound.
    static constexpr const char *noTls = "Secure connection cannot be established: libssl.so cannot be loaded";
    // The failure text of a secure address when OpenSSL lacks a function
    // the transport needs; the function's name follows.
    static constexpr const char *missingFunction = "Secure connection cannot be established: missing OpenSSL function ";
    // The failure text when the handler's onSecuring refuses the connection.
    static constexpr const char *refusedSecuring = "failed to initialize SSL structure in user space";

    // Throws std::runtime_error when the pipe cannot be made.
    TcpResolver(TcpParent *parent, std::string hostname, uint16_t port, bool secure, int timeout,
                const ConnectionOrder &order, const SslVerification &verification = {});
    ~TcpResolver() override;

    // -1 until the thread has been joined.
    int fileno() const override { return _joined ? _socket : -1; }
    size_t queued() const override { return _buffer.size(); }
    TcpState *process(const Monitor &monitor, int descriptor, int flags) override;
    void send(const char *data, size_t size) override { _buffer.add(data, size); }

private:
    // The thread's body.
    void run();
    // Tries one address; the connected socket, or -1 with the failure text
    // set. probe: the broker must also answer the protocol header within the
    // time-out, else the address counts as failed.
    int attempt(const ::addrinfo *entry, bool probe);
    // Connects within the time-out; the socket, or -1 with the failure text set.
    int connect(const ::addrinfo *entry);
    // Sends the protocol header and waits within the time-out for the broker's first byte, left unread.
    bool answers(int fd);
    // Connects apart, sends a TLS hello and waits within the time-out for
    // the broker's first byte; false with the failure text set.
    bool greets(const ::addrinfo *entry);
    // Waits within the time-out for the first byte, left unread; false with the failure text set.
    bool heard(int fd);
    // Reports the failure; the final state, or null when the connection is gone.
    TcpState *fail(const Monitor &monitor, const char *message);
    void join();
    // The TLS handshake state on the connected socket; throws
    // std::runtime_error when it cannot be set up or onSecuring refuses.
    TcpState *secure(const Monitor &monitor);

    std::string _hostname;
    bool _secure;
    uint16_t _port;
    int _timeout;
    Pipe _pipe;
    std::string _failure;
    TcpOutBuffer _buffer;
    ConnectionOrder _order;
    SslVerification _verification;
    // prepared by the thread; what kept it from being prepared is reported once connected, as if it had been
    // prepared then
    std::unique_ptr<SslContext> _context;
    std::exception_ptr _contextFailure;
    std::thread _thread;
    bool _joined = false;
    // the connected socket was sent the protocol header already
    bool _probed = false;
};

}
