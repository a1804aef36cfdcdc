/*
 * A worker's synchronize() wakes the loop, whose onSynchronize deletes the object; the destructor
 * then runs the function there.
 */
#include "httpd/server/detached.h"

namespace Zorvane::Httpd {

Detached::Detached(Event::Loop *loop, std::function<void()> function)
    : _function(std::move(function)), _watcher(loop, this)
{}

Detached::~Detached()
{
    _watcher.stop();
    if (_function) _function();
}

void Detached::onSynchronize() { delete this; }

}
