#pragma once
#include "httpd/http/standing.h"

namespace Zorvane::Httpd {

/**
 *  What a server at its connection limit asks of each of its connections
 *  (a request connection, an upgraded WebSocket) when a new client needs a
 *  place. The server keeps them ranked (Places) by the standing each one
 *  reports as it changes; at the moment a place is needed it asks the
 *  chosen one alone for its standing now, and reclaim() gives the place.
 *  Loop thread only.
 */
class Reclaimable
{
public:
    /** how the place is given */
    enum class Manner {
        cut,  // at once: closed, count lowered, deleted (or left to the handler that holds it)
        clean // between answers: the answers given leave, then the close; the count is lowered now
    };

    /** its standing at loop time `now`, judged afresh (may ask the kernel) */
    virtual Standing standing(double now) const = 0;

    /** the server needs the place */
    virtual void reclaim(Manner manner) = 0;

protected:
    ~Reclaimable() = default;
};

}
