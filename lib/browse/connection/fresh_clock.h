#pragma once
#include "event/loop.h"

namespace Zorvane::Browse {

/**
 *  The loop's time brought up to the moment of the call. A loop takes its
 *  time once per pass, so after a step that held it (a long callback) the
 *  cached time lies in the past: a deadline taken from it would begin
 *  spent, and fail a request that is answered in time.
 */
inline double freshTime(Event::Loop *loop)
{
    ev_now_update(loop->loop());
    return ev_now(loop->loop());
}

}
