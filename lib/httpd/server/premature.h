#pragma once
#include <cstdint>

#include "event/watchable.h"
#include "network/net_address.h"
#include "network/tcp_handler.h"
#include "network/tcp_socket.h"

namespace Zorvane::Httpd {

/**
 *  A client connection of the server before its first request is known,
 *  and the base of Connection: the accepted socket, the client's address
 *  (the one a trusted proxy's PROXY header names, once read) and the state
 *  of the request reader. Made and owned by nobody but itself: it deletes
 *  itself when it ends (see Connection). Watchable, so that code that calls
 *  out can tell whether the connection survived.
 */
class Premature : public Event::Watchable, protected Network::TcpHandler
{
public:
    // the reader states
    static constexpr int32_t stateHandshake = 0; // TLS handshake not finished
    static constexpr int32_t stateHead = 1;      // waiting for a request head
    static constexpr int32_t stateChunkSize = 2; // inside a chunked body
    static constexpr int32_t stateChunk = 3;     // inside a chunk
    static constexpr int32_t stateBody = 4;      // inside a body of known length
    static constexpr int32_t stateClosed = 5;    // closed: input is dropped
    static constexpr int32_t stateBusy = 6;      // the handler works on the request
    static constexpr int32_t stateBusyInput = 7; // as 6, and input arrived meanwhile
    static constexpr int32_t stateBusyLost = 8;  // as 6, and the client went away

protected:
    Network::TcpSocket _socket;
    Network::PeerAddress _peer;
    int32_t _state;

    /** accepts from the listener; std::runtime_error when accepting or reading the peer fails */
    Premature(Event::Loop *loop, Network::TcpSocket *listener, bool tls);

    /** close(), lingering for a client that may still be sending (Network::TcpSocket::lingeringClose) */
    bool close(bool lingering);

public:
    Premature(const Premature &) = delete;
    Premature &operator=(const Premature &) = delete;
    ~Premature() override = default;

    const Network::PeerAddress &peer() const { return _peer; }
    int32_t state() const { return _state; }
    Network::TcpSocket *socket() { return &_socket; }
    const Network::TcpSocket *socket() const { return &_socket; }

    /**
     *  The orderly close: true when closed already or closing now. A
     *  connection whose client went away while the handler worked deletes
     *  itself here.
     */
    bool close();
};

}
