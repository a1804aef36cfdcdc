#pragma once
#include <cstdint>

namespace Zorvane::Httpd {

/**
 *  Where a connection stands when a full server needs a place, in the two
 *  orders the server keeps. By usefulness (`Rule`): one that waits for
 *  nothing gives way first, the longest waiting first (from `since`, which
 *  may lie ahead: a quiet WebSocket waits from the end of its quiet limit),
 *  then one that makes too little progress, the lowest `rate` first; any
 *  other is kept. A kept-alive connection that waits (`keptAlive`) gives
 *  its place before anyone is refused, whatever its address holds.
 *  Within its client's address (`Share`), for a newcomer from an address
 *  that holds fewer places: one that took nothing of an answer gives way
 *  first, then one between answers, then one taking an answer, then one
 *  whose request the handler works on, each by `order` (lower first);
 *  `never` is not taken at all. A plain value.
 */
struct Standing
{
    enum class Rule : uint8_t { waiting, slow, kept };
    enum class Share : uint8_t { idle, reading, between, answering, working, never };

    Rule rule = Rule::kept;
    double since = 0;
    double rate = 0;
    Share share = Share::never;
    double order = 0;

    /** waits between answers, the last one all taken: a kept-alive connection, idle */
    bool keptAlive = false;

    /** not taken in either order: a worker owns the connection, or a PROXY header is awaited */
    static Standing untouchable() { return Standing{}; }

    /** waits for nothing from `since` on; `keptAlive` after an answer, for the next request */
    static Standing waitingSince(double since, bool keptAlive = false)
    {
        return Standing{Rule::waiting, since, 0, Share::idle, since, keptAlive};
    }

    /** a new client whose request may still come (a TLS handshake under way): kept, but the first of its address */
    static Standing newcomer(double since) { return Standing{Rule::kept, since, 0, Share::idle, since}; }
};

}
