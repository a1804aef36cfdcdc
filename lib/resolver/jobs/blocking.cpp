/*
 * Only the first report of a lookup reaches the user's handler. It counts that lookup off the
 * shared pending number and breaks the private loop when the number reaches zero.
 */
#include "resolver/jobs/blocking.h"

#include <utility>

namespace Zorvane::Dns {

bool Blocking::report()
{
    if (std::exchange(_reported, true)) return false;
    if (--_pending == 0) ev_break(_loop, EVBREAK_ONE);
    return true;
}

void Blocking::onReceived(const DNS::Operation *operation, const DNS::Response &response)
{
    if (!report()) return;
    _answered = true;
    _handler->onReceived(operation, response);
}

void Blocking::onTimeout(const DNS::Operation *operation)
{
    if (!report()) return;
    _handler->onTimeout(operation);
}

void Blocking::expire()
{
    if (std::exchange(_reported, true)) return;
    _handler->onTimeout(nullptr);
}

}
