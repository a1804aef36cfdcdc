#pragma once
#include <deque>
#include <string>

#include "dns/loop.h"
#include "dns/socket.h"

namespace DNS {

class Query;
class Tcp;

/** what a TCP connection calls on a lookup that asked for it */
class Connector
{
public:
    /** true when that ended the lookup */
    virtual bool onConnected(const Ip &server, Tcp *connection) = 0;
    /** the connection could not be made; true when that ended the lookup */
    virtual bool onFailure(const Ip &server) = 0;

protected:
    ~Connector() = default;
};

/** what a lookup holds while it waits for a connection */
class Connecting
{
public:
    /** withdraws the request; may destroy the connection */
    virtual void unsubscribe(Connector *connector) = 0;

protected:
    ~Connecting() = default;
};

/**
 *  One TCP connection to a nameserver, shared by the lookups whose answers
 *  came back truncated. Nothing blocks the loop: the connect and every send
 *  are non-blocking, and bytes that do not go out at once wait for
 *  writability. Belongs to its Sockets through a shared pointer until
 *  onUnused.
 */
class Tcp : public Socket, private Monitor, private Connecting
{
public:
    class Handler : public Socket::Handler
    {
    public:
        /** nobody uses the connection any more: the socket set lets go of it (destroying it) */
        virtual void onUnused(Tcp *connection) = 0;

    protected:
        ~Handler() = default;
    };

    enum State { connecting = 0, failed = 1, connected = 2, lost = 3 };

private:
    Loop *_loop;
    Handler *_owner;
    Ip _server;
    int _fd = -1;
    /** the length prefix of the message being read, and its body */
    unsigned char _prefix[2] = {};
    std::string _body;
    /** bytes of the current message read so far, prefix included */
    size_t _read = 0;
    void *_watcher = nullptr;
    /** whether the watcher waits for writability too */
    bool _writing = true;
    State _state = connecting;
    /** bytes written but not yet taken by the kernel */
    std::string _output;
    std::deque<Connector *> _connectors;

    void notify() override;
    void upgrade();
    void receive();
    /** false on a hard error */
    bool flush();
    void watch();
    void fail(State state);

public:
    /** throws "failed to create socket" or "failed to connect" */
    Tcp(Loop *loop, const Ip &server, Handler *handler);
    virtual ~Tcp();

    /** queues the connector; null when the connection has failed or is lost */
    Connecting *subscribe(Connector *connector);
    void unsubscribe(Connector *connector) override;

    /** sends the query; the connection to subscribe to, or null */
    Inbound *send(const Query &query);

    size_t process(size_t max) override;
    void reset() override;

    const Ip &ip() const { return _server; }
    State state() const { return _state; }
    int error() const;
};

}
