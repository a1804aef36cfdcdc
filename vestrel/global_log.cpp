/*
 * Defines the service's process-wide logger, constructed with the info priority.
 */
#include "vestrel/global_log.h"

namespace global {

Zorvane::Logging::Log log(info, nullptr);

}
