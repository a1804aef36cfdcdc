#pragma once
#include <sstream>
#include <string>

#include "logging/stream.h"
#include "vestrel/global_log.h"

// the lines written to the service log while it lives
struct CapturedLog
{
    std::ostringstream stream;
    Zorvane::Logging::Stream listener{global::log, stream};

    std::string lines()
    {
        global::log.flush();
        return stream.str();
    }
};
