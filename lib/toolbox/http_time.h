#pragma once
#include <ctime>

namespace Zorvane::Toolbox {

/**
 *  Reads a time as HTTP peers write it, in UTC, trying "%Y-%m-%d %H:%M:%S"
 *  (with an optional decimal fraction of a second), "%a, %d %b %Y %H:%M:%S
 *  GMT", "%A, %d-%b-%y %H:%M:%S GMT" and "%a %b %e %H:%M:%S %Y" in this
 *  order; a format must consume the whole text. False, and the time
 *  unchanged, when none does.
 */
bool readHttpTime(const char *text, time_t &time);

}
