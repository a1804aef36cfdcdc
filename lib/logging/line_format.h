#pragma once
#include <ctime>
#include <string>

#include "logging/message.h"

namespace Zorvane::Logging {

/**
 *  The log line format: the priority tag padded to 11 bytes, "[", the time
 *  as "%Y-%m-%d %H:%M:%S" in UTC, "] ", the text unchanged and a newline.
 *  Keeps the time text of the last second, so a busy log formats it once a
 *  second. One per listener, used on its log thread.
 */
class LineFormat
{
private:
    time_t _second = -1;
    std::string _time;

public:
    // bytes besides the text: tag, "[", time, "] " and newline
    static constexpr size_t tagSize = 11;
    static constexpr size_t timeSize = 19;
    static constexpr size_t overhead = tagSize + timeSize + 4;

    static const char *tag(priority level);

    // the time text of now (seconds since the epoch)
    const std::string &time(double now);

    // replaces line by the line of the text at time now
    void format(std::string &line, priority level, const std::string &text, double now);
    // appends the line of the text at time now
    void append(std::string &lines, priority level, const std::string &text, double now);
};

}
