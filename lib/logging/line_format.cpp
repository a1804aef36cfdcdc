/*
 * Builds each line as tag, bracketed time, text and newline, formatting the time text only when
 * the whole second changes.
 */
#include "logging/line_format.h"

#include <cmath>

#include "toolbox/date_time.h"

namespace Zorvane::Logging {

namespace {

constexpr priority warning = 1;
constexpr priority critical = 2;

}

const char *LineFormat::tag(priority level)
{
    if (level == warning) return "[Warning]  ";
    if (level == critical) return "[Critical] ";
    return "[Info]     ";
}

const std::string &LineFormat::time(double now)
{
    // Flooring keeps times before the epoch in their own second: -0.5 gives -1, not 0.
    time_t second = static_cast<time_t>(std::floor(now));
    if (second != _second) {
        // the text lives in the DateTime object
        Toolbox::DateTime date(static_cast<double>(second));
        const char *text = date.sql(false);
        // A null text gives 19 question marks, so the line keeps its length of overhead plus text.
        _time = text ? text : std::string(timeSize, '?');
        _second = second;
    }
    return _time;
}

void LineFormat::format(std::string &line, priority level, const std::string &text, double now)
{
    line.clear();
    line.reserve(overhead + text.size());
    append(line, level, text, now);
}

void LineFormat::append(std::string &line, priority level, const std::string &text, double now)
{
    const std::string &stamp = time(now);
    // Exactly tagSize bytes are copied, so every tag must be that long.
    line.append(tag(level), tagSize);
    line.push_back('[');
    line.append(stamp);
    line.append("] ", 2);
    line.append(text);
    line.push_back('\n');
}

}
