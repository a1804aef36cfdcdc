#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "amqp/channel/connection.h"
#include "amqp/channel/connection_handler.h"
#include "amqp/channel/monitor.h"
#include "amqp/transport/address.h"
#include "amqp/transport/tcp_handler.h"
#include "amqp/transport/tcp_parent.h"
#include "amqp/transport/tcp_state.h"

namespace AMQP {

// One AMQP connection over TCP to the broker an Address names. It does no
// waiting: the handler watches the descriptors it is asked to (monitor) and
// calls process when one is ready. Owned by its user; owns the AMQP
// connection and the transport state. The handler is not owned and must
// outlive it. onLost and onDetached are each reported once; onDetached at
// the latest from the destructor, so a handler never keeps anything for a
// destroyed connection.
//
// Back-pressure for publishers: bytes that the socket did not take yet wait
// in the outgoing buffer (queued()), which grows without limit while the
// broker reads slower than the client publishes. With a high-water mark
// set (setHighWater), the connection turns congested() once more than that
// many bytes wait, and stays so until the backlog has been written down to
// half the mark; then the handler hears onDrained. A publisher tests
// congested() before each publication and, while it is true, holds back
// (or stops consuming what it would publish) until onDrained. What the
// callbacks of received frames send is gathered and written after them, and
// with a handler that schedules flushes (LibEvHandler) so is what is sent
// outside them until the loop's turn ends: it counts in full meanwhile. The mark is 0, none, by default; a closed
// connection is never congested.
class TcpConnection : private ConnectionHandler, private Watchable, private TcpParent
{
public:
    // The connect time-out when the address gives no "connectTimeout".
    static constexpr int defaultConnectTimeout = 5;

    // Starts the name lookup and the connect; their failure is reported
    // through the handler. Throws std::runtime_error only when no pipe can
    // be made for the resolver thread.
    TcpConnection(TcpHandler *handler, const Address &address);
    TcpConnection(const TcpConnection &) = delete;
    TcpConnection &operator=(const TcpConnection &) = delete;
    ~TcpConnection() override;

    // The current state's descriptor, -1 when it has none.
    int fileno() const { return _state->fileno(); }
    // Bytes of the outgoing buffer: sent by the AMQP connection, not yet
    // taken by the socket (or by TLS).
    size_t queued() const { return _state->queued(); }
    // The high-water mark of the outgoing buffer in bytes, 0 for none.
    void setHighWater(size_t bytes) { _highWater = bytes; }
    size_t highWater() const { return _highWater; }
    // More than the high-water mark waited, and the backlog has not yet
    // drained to half of it.
    bool congested() const { return _congested; }
    bool closed() const { return _state->closed(); }

    // A watched descriptor is ready for the flags (readable, writable).
    // Called from a callback of received frames it does nothing: the call
    // that hands them over reads and writes on when they are done.
    void process(int descriptor, int flags);
    // Writes the bytes gathered since the handler was asked to schedule a
    // flush; may destroy this object, like process.
    void flush();
    // Processes the received frames left waiting when the handler was
    // asked to resume (see TcpHandler::resume); may destroy this object.
    void resume();

    // A turn of the loop processes received frames for about this long at
    // most (the frame under way is finished), so that its timers run
    // between long callbacks. Programs keep the default.
    static constexpr std::chrono::milliseconds parseBudget{50};

    // false: the orderly AMQP close; true: tear down at once.
    bool close(bool immediate = false);
    // Tears down at once like close(true), reporting the reason instead:
    // for a transport that judged the broker gone. May destroy this object.
    // Never throws: a callback that runs out of memory meanwhile ends the
    // connection all the same, reported as "out of memory" if it was not
    // reported yet.
    void drop(const char *reason);

    // The AMQP layer, for channels and heartbeats.
    Connection *connection() { return &_connection; }
    bool heartbeat() { return _connection.heartbeat(); }
    // True until the broker's tune and open-ok made the connection ready,
    // while the socket is still there.
    bool handshaking() const;
    bool usable() const { return _connection.usable(); }
    uint32_t maxFrame() const { return _connection.maxFrame(); }

private:
    // AMQP connection events
    void onProperties(Connection *, const Table &server, Table &client) override;
    uint16_t onNegotiate(Connection *, uint16_t interval) override;
    void onData(Connection *, const char *buffer, size_t size) override;
    bool onReserve(Connection *, size_t size) override { return _state->reserve(size); }
    bool onReserveShared(Connection *, size_t size) override { return _state->reserveShared(size); }
    void onShared(Connection *, const SharedBody &body) override;
    void onHeartbeat(Connection *) override;
    void onError(Connection *, const char *message) override;
    void onReady(Connection *) override;
    void onClosed(Connection *) override;

    // transport state events
    void onConnected(TcpState *state) override;
    bool onSecuring(TcpState *state, SSL *ssl) override;
    bool onSecured(TcpState *state, const SSL *ssl) override;
    uint64_t onReceived(TcpState *state, const Buffer &buffer) override;
    void onIdle(TcpState *state, int descriptor, int flags) override;
    void onError(TcpState *state, const char *message, bool connected) override;
    void onLost(TcpState *state) override;
    bool onPending(TcpState *state) override;
    uint32_t expected() override { return _connection.expected(); }
    bool interrupted() override { return _connection.interrupted(); }

    // Installs the next state and deletes the old one, whose clean-up may
    // report a loss and so destroy this object: nothing is touched after.
    void install(TcpState *next);
    // Reports onDetached once; false when the handler destroyed this object.
    bool detach();
    // Ends a congestion once the backlog is down to half the mark, with
    // onDrained; may destroy this object: the last thing a caller does.
    void drained();

    TcpHandler *_handler;
    bool _lost = false;
    bool _detached = false;
    size_t _highWater = 0;
    bool _congested = false;
    // the AMQP connection became ready once
    bool _ready = false;
    // process without its handling of a want of memory.
    void step(const Monitor &monitor, int descriptor, int flags);
    // Deletes the states replaced while a process ran; may destroy this object.
    void retire();
    // Ends the connection after memory ran out in a process; may destroy this object.
    void giveUp(const Monitor &monitor);
    // drop without its handling of a want of memory.
    void end(const char *reason);

    // the resolver, a TLS handshake, the connection, a TLS shut-down, the end
    static constexpr size_t maxRetired = 5;

    // the state whose innermost process runs, and the states replaced
    // meanwhile, deleted when the outermost process returns
    TcpState *_busy = nullptr;
    std::vector<std::unique_ptr<TcpState>> _retired;
    // received frames are being handed to the AMQP connection
    bool _receiving = false;
    // declared before the connection, so that the connection (whose
    // destruction may still write its close) goes first
    std::unique_ptr<TcpState> _state;
    Connection _connection;
};

}
