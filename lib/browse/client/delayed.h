#pragma once
#include <cstdint>

#include "browse/client/operation.h"
#include "dns/ip.h"

namespace Zorvane::Dns {
class Hostname;
}

namespace Zorvane::Browse {

class Handler;
class HttpConnection;

/**
 *  A connection that the context's total limit holds back: it waits in the
 *  context's list, oldest first, until a slot is free and it is upgraded to
 *  a real connection. Owned by the context's Base, which deletes it when it
 *  is aborted, when its connection is destroyed, or when it is cancelled.
 *  Whoever holds it as its handle registers as Holder and is handed the
 *  operation that replaces it (the connection, or a failure report), so
 *  that the handle stays valid after the context is gone.
 */
class Delayed : public Operation
{
public:
    /** the list that holds the placeholder */
    class Parent
    {
    public:
        /** the placeholder was aborted: it leaves the list and deletes itself */
        virtual void onAborted(Delayed *delayed) = 0;
        virtual ~Parent() = default;
    };

    /** the holder of the placeholder as its handle */
    class Holder
    {
    public:
        /** the placeholder is replaced by another operation: hold that one instead */
        virtual void onReplaced(Delayed *delayed, Operation *operation) = 0;

    protected:
        ~Holder() = default;
    };

private:
    /** the request queue's host name, which outlives the placeholder */
    const Dns::Hostname &_host;
    DNS::Ip _address;
    uint16_t _port;
    bool _https;

    /** loop time by which the request must have ended, 0 for the context's time limit from the upgrade */
    double _deadline;
    Handler *_handler;
    Parent *_parent;
    Holder *_holder = nullptr;

    /** the connection it became, null until then */
    HttpConnection *_connection = nullptr;

public:
    Delayed(const Dns::Hostname &host, const DNS::Ip &address, uint16_t port, bool https, double deadline,
            Handler *handler, Parent *parent)
        : _host(host), _address(address), _port(port), _https(https), _deadline(deadline), _handler(handler),
          _parent(parent)
    {}
    Delayed(const Delayed &) = delete;
    Delayed &operator=(const Delayed &) = delete;
    ~Delayed() override = default;

    void holder(Holder *holder) { _holder = holder; }

    /** the connection it became is aborted; before that the handler hears onAborted and it is dropped */
    void abort() override;

    /** before its upgrade: it leaves the list and is deleted, and nobody hears anything */
    void drop();

    /** it became this connection; throws "double upgrade" when it already had one */
    void upgrade(HttpConnection *connection);

    /** another operation (a failure report) stands in for it; the caller deletes it afterwards */
    void replace(Operation *operation);

    const Dns::Hostname &host() const { return _host; }
    const DNS::Ip &address() const { return _address; }
    uint16_t port() const { return _port; }
    bool https() const { return _https; }
    double deadline() const { return _deadline; }
    Handler *handler() const { return _handler; }
    HttpConnection *connection() const { return _connection; }
};

}
