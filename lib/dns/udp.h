#pragma once
#include <string_view>

#include "dns/loop.h"
#include "dns/socket.h"

namespace DNS {

class Query;

/**
 *  The UDP socket to one nameserver, connected to its port 53: the kernel
 *  passes on only datagrams from that address and port, and a send needs
 *  no address. Opened by the first send after it was closed and closed
 *  when its last subscription goes, so each burst of lookups gets a fresh
 *  source port. Owned by its Sockets.
 */
class Udp : public Socket, private Monitor
{
private:
    Loop *_loop;
    Ip _server;
    void *_watcher = nullptr;
    int _fd = -1;
    size_t _buffersize = 0;
    /** the receive buffer, kept between datagrams: no allocation of its size per datagram */
    std::string _buffer;

    void notify() override;

    /** whether a datagram may be an answer to a query sent here */
    bool expected(std::string_view bytes) const;

public:
    Udp(Loop *loop, Socket::Handler *handler, const Ip &server) : Socket(handler), _loop(loop), _server(server) {}
    virtual ~Udp() { close(); }

    /** true when already open or opened and connected now */
    bool open();
    void close();
    void reset() override { close(); }

    /** sends the query to the server; this socket, or null when it could not */
    Udp *send(const Query &query);

    const Ip &server() const { return _server; }
    bool valid() const { return _fd >= 0; }
    size_t buffersize() const { return _buffersize; }
    void buffersize(size_t bytes) { _buffersize = bytes; }
};

}
