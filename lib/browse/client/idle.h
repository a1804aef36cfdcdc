#pragma once
#include <cstddef>
#include <deque>
#include <functional>

#include "browse/client/handler.h"

namespace Zorvane::Browse {

class HttpConnection;

/**
 *  The pool of kept-alive connections of one host's queue, oldest first. A
 *  pooled connection has the pool as its handler and a deadline of its
 *  idle time; any report from it takes it out of the pool (and closes it
 *  when it is not ending anyway). Owned by its queue; destroying the pool
 *  closes its connections without telling anybody.
 */
class Idle : private Browse::Handler
{
public:
    /** told when the last connection has left the pool */
    class Handler
    {
    public:
        virtual void onEmpty(Idle *idle) = 0;

    protected:
        ~Handler() = default;
    };

private:
    std::deque<HttpConnection *> _connections;
    double _idletime;
    Idle::Handler *_parent;

    /** takes the connection out of the pool; the parent hears onEmpty when it was the last */
    void leave(Connection *connection, bool close);

    void onFailed(const char *text) override { (void)text; }
    void onExpired(Connection *connection) override { leave(connection, false); }
    void onAvailable(Connection *connection) override { (void)connection; }
    void onHeader(Connection *connection, const Header &header) override;
    void onReceived(Connection *connection, const char *data, size_t size) override;
    void onCompleted(Connection *connection) override { leave(connection, true); }
    void onError(Connection *connection, const char *text) override;
    void onLost(Connection *connection) override { leave(connection, false); }
    void onClosed(Connection *connection) override { leave(connection, false); }

public:
    Idle(double idletime, Idle::Handler *parent) : _idletime(idletime), _parent(parent) {}
    Idle(const Idle &) = delete;
    Idle &operator=(const Idle &) = delete;
    ~Idle() override;

    /** takes a connection whose response is complete; false when it is not usable any more */
    bool add(HttpConnection *connection);

    /** closes every pooled connection without telling anybody */
    void clear();

    /** the oldest connection that the function accepts leaves the pool; null when none does */
    HttpConnection *take(const std::function<bool(HttpConnection *)> &accept);

    size_t size() const { return _connections.size(); }
    bool empty() const { return _connections.empty(); }
    double idletime() const { return _idletime; }
};

}
