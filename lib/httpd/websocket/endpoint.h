#pragma once
#include <cstddef>

namespace Zorvane::Httpd {

class Header;
class WebSocket;

/**
 *  The application's receiver of one WebSocket's events, called on the
 *  server's loop thread. Owned by the application, which keeps it alive
 *  until onClosed; it may close the WebSocket or write frames from any of
 *  these calls.
 */
class Endpoint
{
public:
    /** the upgrade was answered; header is valid only during the call */
    virtual void onConnected(WebSocket *socket, const Header &header)
    {
        (void)socket;
        (void)header;
    }

    /** the client answered a ping */
    virtual void onPong(WebSocket *socket) { (void)socket; }

    /** a complete message, its fragments joined; WebSocket::opcode() tells text (1) from binary (2) */
    virtual void onMessage(WebSocket *socket, const char *data, size_t size)
    {
        (void)socket;
        (void)data;
        (void)size;
    }

    /** the WebSocket failed; data is the input still buffered, if any */
    virtual void onError(WebSocket *socket, const char *message, const char *data, size_t size)
    {
        (void)socket;
        (void)message;
        (void)data;
        (void)size;
    }

    /** the last call for this WebSocket */
    virtual void onClosed(WebSocket *socket) = 0;

    /**
     *  The subprotocol this endpoint speaks on the connection, chosen among
     *  those the client offers ("sec-websocket-protocol" of the header),
     *  asked before the upgrade is answered; null (the default) for none. A
     *  name the client did not offer is not answered.
     */
    virtual const char *protocol(const Header &header)
    {
        (void)header;
        return nullptr;
    }

protected:
    ~Endpoint() = default;
};

}
