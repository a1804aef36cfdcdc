#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "dns/ip.h"
#include "event/handlers.h"
#include "event/timer_watcher.h"
#include "httpd/http/output_bound.h"
#include "httpd/http/places.h"
#include "httpd/http/progress.h"
#include "httpd/http/reclaimable.h"
#include "httpd/http/uptake.h"
#include "httpd/websocket/websocket_host.h"
#include "httpd/websocket/ws_frames.h"
#include "network/buffer.h"
#include "network/tcp_handler.h"
#include "network/tcp_socket.h"

namespace Zorvane::Httpd {

class Endpoint;
class Header;

/**
 *  A server connection upgraded to WebSocket: answers the upgrade, then
 *  reads the client's frames and reports messages, pongs, errors and the
 *  end to its Endpoint. Made by Connection::accept and owned by itself: it
 *  deletes itself when the socket reports its end, and only then (never
 *  inside a call of the endpoint). Counts as one of the server's open
 *  connections until then. Runs on the server's loop thread only.
 *
 *  Input beyond the server's limits is refused with a close status: a frame
 *  larger than the frame limit (or whose length does not fit) or a message
 *  larger than the message limit with 1009, a control frame longer than
 *  125 bytes or fragmented, a reserved bit, a continuation with no message
 *  open or a new message inside a fragmented one with 1002, a text message
 *  that is not UTF-8 with 1007. An unmasked frame, or an exception from the
 *  endpoint, ends the connection without a close frame. A client that
 *  sends nothing for the idle limit is closed with 1001, and a client that
 *  does not answer a close frame within the close-answer limit is cut off
 *  (onError, onClosed); so is one that does not take the last bytes of a
 *  connection ended for bad input within that limit.
 *
 *  At the server's connection limit, a WebSocket without a frame either way
 *  for the server's quiet limit gives its place to a new client (reclaim():
 *  a close frame with 1001 if the kernel takes it at once, onError,
 *  onClosed), unless its client takes the output queued for it at the
 *  server's minimum rate or above; so does one whose client sends a frame,
 *  or takes its output, below that rate after the grace, the slowest
 *  first. A frame once begun keeps the minimum rate a body keeps.
 *
 *  What is queued for the client stays bounded: no further frame is read
 *  while two pieces wait for it (OutputBound), and of the pings it sends
 *  only the last one waits for its pong while a pong is still under way.
 *  What the application sends is queued whole, but a client that takes
 *  nothing of the queued output for the server's stall limit is cut off.
 */
class WebSocket : private Network::TcpHandler, private Event::TimerHandler, private Reclaimable
{
public:
    static constexpr int stateOpen = 0;
    static constexpr int stateCloseSent = 1; // this side sent a close frame and waits for the answer
    static constexpr int stateClosed = 2;

private:
    Network::TcpSocket _socket;
    int _state = stateOpen;
    Endpoint *_endpoint;
    Network::Buffer _message;
    WebSocketHost *_server;
    WS::Limits _limits;

    /** the opcode of the message being collected or delivered */
    uint8_t _opcode = WS::binary;

    /** a message's first frame came without FIN and its last is still due */
    bool _fragmented = false;

    /** the idle limit while open, the close-answer limit once a close frame went out or the socket closes */
    Event::TimerWatcher _timer;

    /** runs at once from the loop: the frames that came with the upgrade request are read */
    Event::TimerWatcher _prompt;

    OutputBound _bound;

    /** looks at the output while some is queued: a client that takes none of it for the stall limit is cut off */
    Event::TimerWatcher _stall;

    /** the server's stall limit when the WebSocket was made */
    double _stallLimit;

    /** what the client took of the output handed to the socket, and how fast */
    Uptake _uptake;

    /** the rate of the frame under way: the bytes of an incomplete frame */
    Progress _frame;

    /** input held after the last read: the start of a frame not complete yet */
    size_t _unframed = 0;

    /** bytes were handed to the socket: counted, and the stall watch starts */
    void sent(size_t bytes);

    /** the stall watch: what the client took; cut off when the queued output did not move for the stall limit */
    void checkStall();

    /** a pong went out and the socket has not yet reported its output gone */
    bool _pongUnderway = false;

    /** the payload of the last ping that waits for its pong, while _pongDue */
    std::string _pongPayload;
    bool _pongDue = false;

    /** loop time of the client's last data, of its last whole frame, and of the application's last frame */
    double _activity;
    double _heard;
    double _spoken;

    /** the place among the server's connections that a full server may reclaim */
    Places::Seat _place{this};

    /** while a frame is under way its rate is looked at every second, whether bytes come or not */
    Event::TimerWatcher _review;

    /** one side spoke: the place is ranked again */
    void spoke(double &when);

    /** its standing; without `exact`, what the kernel holds is not asked for (no system call) */
    Standing standing(double now, bool exact) const;

    /** its place is ranked again by its standing now */
    void rank(bool exact);

    /** the input after a read: a frame left incomplete is under way, and its bytes count for its rate */
    void framing(size_t held);

    // Reclaimable: silent past the quiet limit, or closing; slow: a frame or the output taken below the minimum rate
    bool slow(double now, double &rate) const;
    Standing standing(double now) const override { return standing(now, true); }
    void reclaim(Manner manner) override;

    double now() const;

    /** the timer runs out after the seconds, unless they are 0 */
    void arm(double seconds);

    /** the client stayed silent (closed with 1001) or did not answer the close frame (cut off) */
    void onExpired() override;

    /** tells the prompt from the limits */
    void onExpired(Event::TimerWatcher *watcher) override;

    /** the connection ends now: nothing more is sent, the endpoint hears the message (if any) and onClosed */
    void cut(const char *message);

    /** handles the frame at the front of the input; false when no further frame can be read now */
    bool process(Network::Buffer *input);

    /** handles one complete, unmasked frame */
    void handle(uint8_t first, const char *payload, size_t size, Network::Buffer *input);
    void message(uint8_t opcode, bool final, const char *payload, size_t size, Network::Buffer *input);
    void answerClose(const char *payload, size_t size);
    void answerPing(const char *payload, size_t size);

    /** a complete message: checked and given to the endpoint */
    void deliver(const char *data, size_t size, Network::Buffer *input);

    /** ends the connection for bad input: a close frame with the code (none for 0), onError, onClosed */
    void fail(uint16_t code, const char *message, Network::Buffer *input);

    /** writes a frame whatever the state */
    void send(uint8_t opcode, const char *data, size_t size, bool final);

    /** a close frame with the status (0: empty) */
    void sendClose(uint16_t code);

    /** the end of the socket: the endpoint hears it once, then the WebSocket deletes itself */
    void ended(bool lost);

    // TcpHandler
    void onData(Network::TcpSocket *socket, Network::Buffer *input) override;
    void onClosed(Network::TcpSocket *socket) override;
    void onLost(Network::TcpSocket *socket) override;
    void onWritable(Network::TcpSocket *socket) override;

public:
    /** takes the socket over, answers the upgrade and tells the endpoint onConnected */
    WebSocket(WebSocketHost *server, Network::TcpSocket &&socket, const Header &header, Endpoint *endpoint);

    /** as above, for a client at `address` (the one a PROXY header named, say) */
    WebSocket(WebSocketHost *server, Network::TcpSocket &&socket, const Header &header, Endpoint *endpoint,
              const DNS::Ip &address);
    WebSocket(const WebSocket &) = delete;
    WebSocket &operator=(const WebSocket &) = delete;
    virtual ~WebSocket();

    int state() const { return _state; }

    /** the kind of the message given to onMessage: WS::text or WS::binary */
    uint8_t opcode() const { return _opcode; }

    /**
     *  Writes a frame while open and returns size; 0 otherwise. What the
     *  client does not take at once is queued (see queued()); a client that
     *  takes none of it for the server's stall limit is cut off (onError,
     *  onClosed).
     */
    size_t frame(uint8_t opcode, const char *data, size_t size, bool final);

    /** bytes queued for the client that the kernel has not yet taken: an application can hold back */
    size_t queued() const { return _socket.queued(); }

    /** a ping while open */
    void ping();

    /**
     *  Sends a close frame, with the code unless it may not travel (0, 1005,
     *  1006, 1015 and the codes no one defined go without a payload): true
     *  when a close frame was sent before or now, false when closed.
     */
    bool close(uint16_t code);
};

}
