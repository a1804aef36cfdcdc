#pragma once
#include <cstddef>

namespace Zorvane::Httpd {

class Connection;

/**
 *  Receives the body of one request. Owned by itself: onCompleted and
 *  onAborted end its life, so the connection forgets it before either.
 */
class Collector
{
public:
    // the next body bytes, valid only during the call
    virtual void onData(Connection *connection, const char *data, size_t size) = 0;

    // the body is complete; returns the collector the connection holds
    // until the response is finished (usually null)
    virtual Collector *onCompleted(Connection *connection) = 0;

    // the connection closed, was lost or timed out before the body was complete
    virtual void onAborted(Connection *connection) = 0;

    virtual ~Collector() = default;
};

}
