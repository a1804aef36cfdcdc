#pragma once
#include <cstddef>
#include <cstdint>

namespace Zorvane::Httpd {

/**
 *  The close of a Connection from its beginning to its end: the client
 *  takes the last bytes for as long as it takes some of them, and a client that may
 *  still be sending has what it sends read and dropped (a lingering close)
 *  while it goes on, within bounds of time and bytes, so that the reset its
 *  unread bytes would cause does not destroy the answer before it is read.
 *  Owned by its connection; loop thread only.
 */
class Linger
{
public:
    // the bounds of a lingering close: it ends once the client has sent
    // nothing for `quiet` seconds (it has stopped sending, and what it
    // still sends is unlikely to reach the answer before the client read
    // it), after `longest` seconds whatever the client sends, and once it
    // dropped `limit` bytes
    static constexpr double quiet = 1., longest = 30.;
    static constexpr uint64_t limit = 32 << 20;

private:
    /** when the close began */
    double _since = 0;

    /** what the client still sends is read and dropped */
    bool _reading = false;

    /** bytes the client sent after the close */
    uint64_t _dropped = 0;

public:
    /** the close begins at `now`; `reading` when the client may still be sending */
    void begin(bool reading, double now);

    /** what the client still sends is read and dropped */
    bool reading() const { return _reading; }

    /** loop time of the close's beginning */
    double since() const { return _since; }

    /** the client sent this much after the close: false once past the limit, when nothing more is read */
    bool drop(size_t bytes);

    /**
     *  The close still waits at `current`: for its output to be taken
     *  (while `owed`) until the client has taken nothing of it for the
     *  stall limit at its cadence `stall` (Uptake::patience; its last byte
     *  taken, or the wait's beginning, at `lastTaken`), as an answer on a
     *  kept-alive connection waits, however late the close began; for the
     *  client's end of stream, once all is taken, for two idle limits
     *  `idle`; or for a client that goes on sending (its last byte at
     *  `lastByte`), within bounds that run from its output's end.
     */
    bool holds(double current, double lastByte, double lastTaken, bool owed, double idle, double stall) const;
};

}
