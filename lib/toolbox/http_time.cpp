/*
 * Tries each format in order with strptime and converts the first whole match as UTC through
 * timegm.
 */
#include "toolbox/http_time.h"

#include <cctype>
#include <cstdlib>

namespace Zorvane::Toolbox {

bool readHttpTime(const char *text, time_t &time)
{
    if (text == nullptr) return false;
    static constexpr const char *formats[] = {
        "%Y-%m-%d %H:%M:%S",
        "%a, %d %b %Y %H:%M:%S GMT",
        "%A, %d-%b-%y %H:%M:%S GMT",
        "%a %b %e %H:%M:%S %Y",
    };
    for (const char *format : formats) {
        struct tm broken = {};
        const char *rest = strptime(text, format, &broken);
        if (!rest) continue;
        double fraction = 0.0;
        // Only the sql-style format takes a fraction: ".25" is read by strtod as 0.25, while a
        // lone "." or digits followed by other characters leave text unconsumed, so the format is
        // rejected.
        if (format == formats[0] && rest[0] == '.' && rest[1] != '\0') {
            const char *after = rest + 1;
            while (std::isdigit(static_cast<unsigned char>(*after))) ++after;
            if (*after == '\0') fraction = std::strtod(rest, nullptr);
            rest = after;
        }
        if (*rest != '\0') continue;
        time = static_cast<time_t>(static_cast<double>(timegm(&broken)) + fraction);
        return true;
    }
    return false;
}

}
