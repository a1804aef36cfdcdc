#pragma once
#include <list>
#include <memory>
#include <vector>

#include "dns/tcp.h"
#include "dns/udp.h"
#include "dns/watcher.h"

namespace DNS {

/**
 *  The sockets of one address family of a core: a UDP socket per
 *  nameserver asked and the open TCP connections. Lives as long as its core.
 */
class Sockets : private Watchable, private Tcp::Handler
{
public:
    class Handler
    {
    public:
        /** a socket has something to deliver: the core schedules a cycle */
        virtual void onActive(Sockets *sockets) = 0;

    protected:
        ~Handler() = default;
    };

private:
    Loop *_loop;
    Handler *_handler;
    /** by server, made at the first query to it; a list, so that they stay where they are */
    std::list<Udp> _udp;
    size_t _buffersize = 0;
    std::vector<std::shared_ptr<Tcp>> _tcp;

    void onActive(Socket *socket) override;
    void onUnused(Tcp *connection) override;
    /** this set as the handler of its sockets */
    Tcp::Handler *self() { return this; }

public:
    Sockets(Loop *loop, Handler *handler);
    Sockets(const Sockets &) = delete;
    Sockets &operator=(const Sockets &) = delete;
    virtual ~Sockets() = default;

    /** sends on the UDP socket of the server; the socket, or null */
    Udp *datagram(const Ip &server, const Query &query);

    /** a connection to the server for the connector: an open one that accepts it, or a new one; null when none can be
     * made */
    Connecting *connect(const Ip &server, Connector *connector);

    /** delivers received responses; the number of lookups they ended */
    size_t deliver(size_t max);

    /** whether a socket holds received messages */
    bool active() const;

    void buffersize(size_t bytes);
};

}
