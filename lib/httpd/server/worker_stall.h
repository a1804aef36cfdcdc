#pragma once

namespace Zorvane::Httpd {

/**
 *  The stall limit of the blocking writes of a connection's worker thread,
 *  over its whole transfer: only a write the client took whole renews it,
 *  so that a client taking a byte now and then does not hold the worker
 *  for ever. Runs on the steady clock, which a worker thread may read. Set
 *  on the loop's thread before the worker starts, then the worker's alone;
 *  owned by the connection.
 */
class WorkerStall
{
private:
    /** how long the client may take nothing, and when that runs out (steady clock) */
    double _limit = 0, _deadline = 0;

public:
    /** the limit of the worker about to start */
    void limit(double seconds) { _limit = seconds; }
    double limit() const { return _limit; }

    /** the worker starts, or the client took a write whole: the limit runs afresh */
    void renew() { _deadline = now() + _limit; }

    /** seconds before the limit runs out: none left at 0 or below */
    double left() const { return _deadline - now(); }

    /** the next blocking write to the socket waits at most this long */
    static void bound(int fd, double seconds);

    /** seconds of the steady clock */
    static double now();
};

}
