/*
 * Reports a failure text to its handler on the loop's next idle pass and then deletes itself; an
 * abort before then stops the watcher and reports onAborted instead.
 */
#include "browse/client/failure.h"

#include <utility>

#include "browse/client/handler.h"

namespace Zorvane::Browse {

Failure::Failure(Event::Loop *loop, const char *text, Browse::Handler *handler)
    : _watcher(loop, this), _text(text), _handler(handler)
{}

void Failure::onIdle()
{
    _watcher.stop();
    // an abort() from inside the report finds no handler and does nothing
    if (Browse::Handler *handler = std::exchange(_handler, nullptr)) handler->onFailed(_text.c_str());
    delete this;
}

void Failure::abort()
{
    // The handler is null once either report has begun, so a repeated abort does nothing.
    Browse::Handler *handler = std::exchange(_handler, nullptr);
    if (handler == nullptr) return;
    _watcher.stop();
    handler->onAborted();
    delete this;
}

}
