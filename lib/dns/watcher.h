#pragma once
#include "event/watchable.h"

namespace DNS {

/** an object that a callback may destroy */
using Watchable = Zorvane::Event::Watchable;

/** the guard on the stack that tells whether a Watchable still exists */
using Watcher = Zorvane::Event::Monitor;

}
