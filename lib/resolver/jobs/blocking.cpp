#include "resolver/jobs/blocking.h"

#include <utility>

namespace Zorvane::Dns {

void Blocking::onReceived(const DNS::Operation *operation, const DNS::Response &response)
{
    ev_break(_loop, EVBREAK_ONE);
    if (std::exchange(_reported, true)) return;
    _answered = true;
    _handler->onReceived(operation, response);
}

void Blocking::onTimeout(const DNS::Operation *operation)
{
    ev_break(_loop, EVBREAK_ONE);
    if (std::exchange(_reported, true)) return;
    _handler->onTimeout(operation);
}

void Blocking::onExpired()
{
    ev_break(_loop, EVBREAK_ONE);
    if (std::exchange(_reported, true)) return;
    _handler->onTimeout(nullptr);
}

}
