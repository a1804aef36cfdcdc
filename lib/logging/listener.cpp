/*
 * Passes a listener's registration and loop access to its log.
 */
#include "logging/listener.h"

#include "logging/log.h"

namespace Zorvane::Logging {

void Listener::add() { _log->add(this); }

void Listener::remove() { _log->remove(this); }

void Listener::loop(const std::function<void(Event::Loop *)> &function)
{
    Log *log = _log;
    // Waiting keeps the function, captured by reference, alive while it runs.
    _log->execute([log, &function] { function(log->loop()); }, true);
}

}
