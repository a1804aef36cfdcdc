#pragma once
#include "httpd/http/reclaimable.h"

namespace Zorvane::Httpd {

/**
 *  The connections of a server in the order in which they last began to
 *  wait for nothing but their client (a new connection, one kept alive
 *  after its response, one lingering after its close, a WebSocket after
 *  its client's last frame), longest first, so
 *  that a server at its connection limit can make room by closing the
 *  connection that waited longest. A connection holds its Place and moves
 *  it to the end each time it begins to wait; whether it still waits is
 *  asked at the moment room is needed. Every connection past its start
 *  keeps its place until it ends, so that the order also names the
 *  connections that make too little progress. Runs on the server's loop thread;
 *  neither owns the other, and a Place leaves the order when it is destroyed.
 */
class IdleOrder
{
public:
    class Place
    {
    private:
        friend class IdleOrder;
        Reclaimable *_connection;
        IdleOrder *_order = nullptr;
        Place *_previous = nullptr;
        Place *_next = nullptr;

    public:
        explicit Place(Reclaimable *connection) : _connection(connection) {}
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;
        ~Place() { leave(); }

        /** out of the order (nothing when not in it) */
        void leave();
    };

private:
    Place *_first = nullptr;
    Place *_last = nullptr;

public:
    IdleOrder() = default;
    IdleOrder(const IdleOrder &) = delete;
    IdleOrder &operator=(const IdleOrder &) = delete;
    ~IdleOrder();

    /** the place goes to the end of the order, out of any order it was in */
    void append(Place &place);

    /** the connection that has waited longest of those for which `waiting` holds; null when none */
    template <typename Predicate> Reclaimable *longest(Predicate &&waiting) const
    {
        for (const Place *place = _first; place; place = place->_next)
            if (waiting(place->_connection)) return place->_connection;
        return nullptr;
    }

    /** calls `visit` for every connection in the order, longest waiting first */
    template <typename Visit> void each(Visit &&visit) const
    {
        for (const Place *place = _first; place; place = place->_next) visit(place->_connection);
    }
};

}
