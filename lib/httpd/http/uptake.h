#pragma once
#include <cstddef>
#include <cstdint>

#include "httpd/http/progress.h"

namespace Zorvane::Network {
class TcpSocket;
}

namespace Zorvane::Httpd {

/**
 *  What a client took of the output handed to its socket: the bytes its
 *  kernel acknowledged (TCP_INFO), while the socket queues or the kernel
 *  holds output for it. A client is judged by that, never by what was
 *  queued for it or when: a look that finds more acknowledged than the
 *  last is progress, and the bytes taken while output is owed give the
 *  rate at which the client takes it (over windows, as Progress). Through
 *  TLS the count is the records' own: a record handed to the library and
 *  written in part counts as sent, not as taken, and the records' overhead
 *  hides nothing a client took. This is the one judgement of a client's
 *  progress: every writer of a socket (the loop and a worker, plain and
 *  TLS, files, answers, frames) hands its bytes here and asks stalled().
 *  Owned by a connection or WebSocket; its loop's thread, or the worker
 *  that owns the connection.
 */
class Uptake
{
private:
    /** bytes the client's kernel acknowledged at the last look that found more (all, when a wait ended) */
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

    /**
     *  A look found more taken in this wait, and one since found nothing
     *  more: the next step ends a spell of the reader's own. The steps of
     *  a first window that opens over several looks (slow start) show no
     *  cadence.
     */
    bool _stepped = false, _shut = false;

    /** the client took a window of some answer, and its cadence is known (a spell between two steps of a wait) */
    bool _tookWindow = false, _cadenceKnown = false;

    /** the bytes taken while output is owed */
    Progress _progress;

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
     *  for the stall limit `limit`. One that took nothing yet has the
     *  limit. One that took a window has twice the limit until its cadence
     *  is known: a reader of a few KB a second through a large receive
     *  buffer has its kernel acknowledge nothing until a sixteenth of it is
     *  free, which may take longer than the limit from its first window on.
     *  Once its cadence is known, twice that, never less than the limit,
     *  and never more than twice it.
     */
    double patience(double limit) const;

    /** after a look at `now`: output is owed, and the client took none of it for patience(limit) */
    bool stalled(double now, double limit) const { return _owing && now - _moved >= patience(limit); }

    /**
     *  Owing for longer than `grace`, and taking below `minimum` bytes a
     *  second over the recent windows (as long as the grace), what the
     *  client took since the last look included; `rate` is then set to
     *  its rate.
     */
    bool slow(const Network::TcpSocket &socket, double now, double grace, double minimum, double &rate) const;

    /** bytes the socket queues and the kernel holds for the client: 0 when all is taken */
    static uint64_t outstanding(const Network::TcpSocket &socket);

    /** bytes the client's kernel acknowledged on the socket since it was opened, whatever they held */
    static uint64_t acknowledged(const Network::TcpSocket &socket);
};

}
