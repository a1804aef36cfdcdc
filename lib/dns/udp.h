#pragma once
#include "dns/loop.h"
#include "dns/socket.h"
#include <string_view>

namespace DNS {

class Query;

/**
 *  The UDP socket of one socket set. Opened by the first send after it was
 *  closed and closed when its last subscription goes, so each burst of
 *  lookups gets a fresh source port. Owned by its Sockets.
 */
class Udp : public Socket, private Monitor
{
private:
    Loop *_loop;
    void *_watcher = nullptr;
    int _fd = -1;
    size_t _buffersize = 0;
    /** the receive buffer, kept between datagrams: no allocation of its size per datagram */
    std::string _buffer;

    void notify() override;

    /** whether a datagram from that sender may be an answer to a query sent here */
    bool expected(const sockaddr *sender, std::string_view bytes) const;

public:
    Udp(Loop *loop, Socket::Handler *handler) : Socket(handler), _loop(loop) {}
    virtual ~Udp() { close(); }

    /** true when already open or opened now */
    bool open(int version);
    void close();
    void reset() override { close(); }

    /** sends to port 53 of the server; this socket, or null when it could not */
    Udp *send(const Ip &server, const Query &query);

    bool valid() const { return _fd >= 0; }
    size_t buffersize() const { return _buffersize; }
    void buffersize(size_t bytes) { _buffersize = bytes; }
};

}
