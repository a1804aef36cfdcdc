#pragma once

namespace Zorvane::Httpd {

/**
 *  How a connection's worker thread waits for its client. Each blocking
 *  write waits at most a look's interval; then the connection looks at
 *  what the client took (Uptake), the judgement the loop makes of every
 *  other answer, and goes on while the client takes its output at its own
 *  cadence. A client that stalled is given up: the worker's writes take
 *  nothing more, and the loop ends the connection with a reset once the
 *  worker is back, never with a clean end that would pass a cut answer for
 *  whole. Set on the loop's thread before the worker starts, then the
 *  worker's alone until the loop has it back; owned by the connection.
 */
class WorkerStall
{
private:
    /** how long the client may take nothing (the server's stall limit) */
    double _limit = 0;

    /** the client stalled while the worker wrote */
    bool _givenUp = false;

public:
    /** the longest a blocking write waits before the client's progress is looked at */
    static constexpr double lookInterval = 1.;

    /** the worker about to start, under the stall limit `seconds` */
    void start(double seconds)
    {
        _limit = seconds;
        _givenUp = false;
    }

    /** the client stalled: the worker writes nothing more */
    void giveUp() { _givenUp = true; }
    bool givenUp() const { return _givenUp; }

    /** a blocking write waits at most this long, or the stall limit when shorter */
    double wait() const { return _limit < lookInterval ? _limit : lookInterval; }

    /** the next blocking write to the socket waits at most this long */
    static void bound(int fd, double seconds);

    /** seconds of the system's clock, as the loop's: a worker thread may not read the loop's */
    static double now();
};

}
