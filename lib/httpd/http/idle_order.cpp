#include "httpd/http/idle_order.h"

namespace Zorvane::Httpd {

void IdleOrder::Place::leave()
{
    if (_order == nullptr) return;
    (_previous ? _previous->_next : _order->_first) = _next;
    (_next ? _next->_previous : _order->_last) = _previous;
    _order = nullptr;
    _previous = _next = nullptr;
}

IdleOrder::~IdleOrder()
{
    // connections outlive no server, but their places must not point here afterwards
    while (_first) _first->leave();
}

void IdleOrder::append(Place &place)
{
    place.leave();
    place._order = this;
    place._previous = _last;
    (_last ? _last->_next : _first) = &place;
    _last = &place;
}

}
