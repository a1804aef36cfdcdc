#pragma once
#include <cstddef>
#include <cstdint>

#include "httpd/http/progress.h"

namespace Zorvane::Network {
class TcpSocket;
}

namespace Zorvane::Httpd {

/**
 *  What a client took of the output handed to its socket: the bytes
 *  handed, less those the socket still queues and those the kernel still
 *  holds unsent or unacknowledged. A client is judged by that, never by
 *  what was queued for it or when: a look that finds more taken than the
 *  last is progress, and the bytes taken while output is owed give the
 *  rate at which the client takes it (over windows, as Progress). Through
 *  TLS the kernel holds records a little longer than the bytes handed, so
 *  what is taken reads a little low, never high. Owned by a connection or
 *  WebSocket; its loop's thread, or the worker that owns the connection.
 */
class Uptake
{
private:
    /** bytes handed to the socket, and of them those taken at the last look */
    uint64_t _handed = 0;
    uint64_t _taken = 0;

    /** loop time of the last look that found more taken, or of the hand-over that began a wait */
    double _moved = 0;

    /**
     *  The longest spell in which the client took nothing while owing, up
     *  to a look that found more taken: its cadence. A client whose receive
     *  buffer is large takes its output a window at a time, and its kernel
     *  acknowledges nothing new while the window is shut, for as long as its
     *  reader takes to free a part of it.
     */
    double _cadence = 0;

    /** output handed is not all taken: the client owes a look */
    bool _owing = false;

    /** the bytes taken while output is owed */
    Progress _progress;

    /** of the bytes handed, those taken when `pending` are not */
    uint64_t taken(uint64_t pending) const;

public:
    /** bytes handed to the socket at `now`: a wait for the client begins unless one is under way */
    void handed(size_t bytes, double now);

    /**
     *  Looks at what the client took by `now` (windows of `window`
     *  seconds): true when more than at the last look. Once all is taken
     *  nothing is owed any more.
     */
    bool look(const Network::TcpSocket &socket, double now, double window);

    /** output was not all taken at the last look, or was handed since */
    bool owing() const { return _owing; }

    /** loop time since which the client took nothing, while owing */
    double moved() const { return _moved; }

    /**
     *  How long the client may take nothing before it counts as stalled,
     *  for the stall limit `limit`: twice its cadence, so that a client
     *  that takes its output a window at a time is judged by its own pace,
     *  never less than the limit, and never more than twice it.
     */
    double patience(double limit) const;

    /**
     *  Owing for longer than `grace`, and taking below `minimum` bytes a
     *  second over the recent windows (as long as the grace), what the
     *  client took since the last look included; `rate` is then set to
     *  its rate.
     */
    bool slow(const Network::TcpSocket &socket, double now, double grace, double minimum, double &rate) const;

    /** bytes the socket queues and the kernel holds for the client: 0 when all is taken */
    static uint64_t outstanding(const Network::TcpSocket &socket);
};

}
