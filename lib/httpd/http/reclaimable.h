#pragma once

namespace Zorvane::Httpd {

/**
 *  What a server at its connection limit asks of each of its connections
 *  (a request connection, an upgraded WebSocket) when a new client needs a
 *  place: whether it waits for nothing a live client needs, else whether it
 *  makes too little progress, and at what rate. Asked on the server's loop
 *  thread, at the moment the place is needed; reclaim() ends the
 *  connection at once (its count lowered, the object deleted).
 */
class Reclaimable
{
public:
    /** waits at loop time `now` for nothing a live client needs: such ones give way first, longest waiting first */
    virtual bool waiting(double now) const = 0;

    /** makes too little progress at `now`; `rate` is then its bytes a second: the lowest gives way */
    virtual bool slow(double now, double &rate) const = 0;

    /** the server needs the place: closed at once, count lowered, deleted */
    virtual void reclaim() = 0;

protected:
    ~Reclaimable() = default;
};

}
