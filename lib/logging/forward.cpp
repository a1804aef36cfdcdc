/*
 * Registers on the source log, then re-logs each line into the target log with the prefix in
 * front.
 */
#include "logging/forward.h"

#include "logging/log.h"

namespace Zorvane::Logging {

Forward::Forward(Log &source, Log &target, const char *prefix)
    : Listener(source, nullptr), _target(&target), _prefix(prefix)
{
    add();
}

Forward::~Forward() { remove(); }

void Forward::write(const priority &level, const std::string &text)
{
    // Lines below the target's level are dropped here.
    if (level < _target->level()) return;
    _target->proxy(level) << _prefix << text << std::flush;
}

}
