/*
 * Each idle report stops its watcher, calls the subclass's report on the user's handler, and
 * deletes itself.
 */
#include "resolver/jobs/idle_report.h"

#include "resolver/jobs/exception.h"
#include "resolver/jobs/handler.h"

namespace Zorvane::Dns {

void IdleReport::onIdle()
{
    _watcher.stop();
    try {
        report();
    } catch (...) {
        // the user's handler threw: nothing crosses the loop
    }
    delete this;
}

// A null name is stored as an empty string, so report always has text to pass.
SyntaxError::SyntaxError(Event::Loop *loop, const char *name, Dns::Handler *handler)
    : IdleReport(loop), _name(name ? name : ""), _handler(handler)
{}

void SyntaxError::report() { _handler->onError(_name.c_str(), Exception(Unknown, "invalid domain name")); }

void AddressError::report() { _handler->onError(_address, Exception(Unknown)); }

}
