#pragma once
#include <string>

#include "browse/client/operation.h"
#include "event/handlers.h"
#include "event/idle_watcher.h"

namespace Zorvane::Browse {

class Handler;

/**
 *  A failure found while a request was being started, reported from the
 *  loop's next idle pass so that the caller never hears it from inside the
 *  call that started the request. Owned by itself: it deletes itself after
 *  its report or after abort(). Independent of the context, so a report in
 *  flight survives the context's destruction.
 */
class Failure : private Event::IdleHandler, public Operation
{
private:
    Event::IdleWatcher _watcher;
    std::string _text;

    /** null once the handler has heard its report */
    Browse::Handler *_handler;

    void onIdle() override;

    ~Failure() override = default;

public:
    Failure(Event::Loop *loop, const char *text, Browse::Handler *handler);
    Failure(const Failure &) = delete;
    Failure &operator=(const Failure &) = delete;

    /** the handler hears onAborted instead of the failure */
    void abort() override;
};

}
