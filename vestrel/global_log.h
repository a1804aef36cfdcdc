#pragma once
#include "logging/log.h"

namespace global {

// the priorities of the service's log lines
enum : Zorvane::Logging::priority { info = 0, warning = 1, critical = 2 };

/**
 *  The process-wide logger of the service, made (and its thread started)
 *  before main and ended after it. Every log line of the service goes
 *  through it; any thread may write to it.
 */
extern Zorvane::Logging::Log log;

}
