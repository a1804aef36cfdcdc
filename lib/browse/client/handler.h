#pragma once
#include <cstddef>

namespace Zorvane::Browse {

class Connection;
class Header;

/**
 *  The reports of one HTTP client request, implemented by the request's
 *  user, who keeps it alive until the last report. Every report comes from
 *  the event loop. A report may write on the connection, close it, replace
 *  the handler, abort, or start other requests. The last report of a
 *  request is onFailed, onExpired, onLost, onClosed, onAborted, onError, or
 *  onCompleted when the connection is not used again.
 */
class Handler
{
public:
    virtual ~Handler() = default;

    /** no connection could be made (connect, proxy or TLS failed) */
    virtual void onFailed(const char *text) = 0;

    /** the connection's deadline passed; the connection is gone afterwards */
    virtual void onExpired(Connection *connection) = 0;

    /** a TCP connection is up (to the server or the proxy), before any proxy or TLS handshake */
    virtual void onConnected(Connection *connection) { (void)connection; }

    /** the connection is ready for a request: write it now */
    virtual void onAvailable(Connection *connection) = 0;

    /** a response head arrived; valid only during the call */
    virtual void onHeader(Connection *connection, const Header &header) = 0;

    /** a piece of the response body, as the server sent it; valid only during the call */
    virtual void onReceived(Connection *connection, const char *data, size_t size) = 0;

    /** the response is complete */
    virtual void onCompleted(Connection *connection) = 0;

    /** the response could not be read, or the request could not be written; the handler is detached */
    virtual void onError(Connection *connection, const char *text)
    {
        (void)text;
        onLost(connection);
    }

    /** the connection broke during the exchange; the connection is gone afterwards */
    virtual void onLost(Connection *connection) = 0;

    /** the connection was closed; the connection is gone afterwards */
    virtual void onClosed(Connection *connection) = 0;

    /** the request was aborted */
    virtual void onAborted() {}
};

}
