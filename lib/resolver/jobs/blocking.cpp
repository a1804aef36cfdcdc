#include "resolver/jobs/blocking.h"

namespace Zorvane::Dns {

void Blocking::onReceived(const DNS::Operation *operation, const DNS::Response &response)
{
    ev_break(_loop, EVBREAK_ONE);
    _answered = true;
    _handler->onReceived(operation, response);
}

void Blocking::onTimeout(const DNS::Operation *operation)
{
    ev_break(_loop, EVBREAK_ONE);
    _handler->onTimeout(operation);
}

}
