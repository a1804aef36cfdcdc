#pragma once
#include <string>

#include "dns/ip.h"
#include "httpd/http/places.h"
#include "httpd/http/standing.h"
#include "httpd/websocket/ws_frames.h"

namespace Zorvane::Event {
class Loop;
}

namespace Zorvane::Httpd {

/**
 *  The server a WebSocket was upgraded on, as the WebSocket sees it: the
 *  loop it runs on, what it takes over when it is made (the header lines
 *  of every answer, the limits of frames and silence, the stall limit),
 *  what it asks at the limit (the quiet limit, the minimum rate),
 *  and the count of open connections it is one of until it ends. Outlives
 *  its WebSockets; all but decrement() are called on the loop's thread.
 */
class WebSocketHost
{
public:
    virtual Event::Loop *loop() const = 0;

    /** header lines written after every status line, each with its CRLF */
    virtual const std::string &fixedHeaders() const = 0;

    /** what a WebSocket made now buffers at most, and how long it stays silent */
    virtual const WS::Limits &websocketLimits() const = 0;

    /** the time a client may take nothing of what is queued for it */
    virtual double stallTimeout() const = 0;

    /**
     *  The time without a frame either way after which a WebSocket waits
     *  for nothing a live client needs, at the server's connection limit;
     *  0: never.
     */
    virtual double websocketQuietTimeout() const = 0;

    /** the rate a frame under way, or the output its client takes, must keep after the grace */
    virtual double minimumRate() const = 0;
    virtual double rateGrace() const = 0;

    /**
     *  The connection takes a place among the server's for its client's
     *  address, with its standing (Places); a seated one is ranked again.
     */
    virtual void seat(Places::Seat &seat, const DNS::Ip &address, const Standing &standing) = 0;

    /** one connection ended; any thread */
    virtual void decrement() = 0;

protected:
    ~WebSocketHost() = default;
};

}
