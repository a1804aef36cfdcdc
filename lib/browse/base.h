#pragma once

namespace Zorvane::Browse {

class HttpConnection;

/**
 *  The part of a client context that owns the accounting of its
 *  connections: every HttpConnection it made tells it when it is destroyed.
 *  The connections are not owned: each destroys itself after its last
 *  report. A context that goes away first makes its connections forget it.
 */
class Base
{
public:
    /** a connection made by this context is being destroyed */
    virtual void remove(HttpConnection *connection) = 0;

protected:
    virtual ~Base() = default;
};

}
