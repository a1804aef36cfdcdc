#pragma once
#include <string>

namespace Zorvane::Toolbox {

/**
 *  A unique text key: libuuid's 36-character form when libuuid loads, else
 *  32 lower-case hexadecimal digits from Random. Never throws for a missing
 *  or broken libuuid or random device: it falls back to the random form.
 */
class UniqueKey : public std::string
{
public:
    enum class Source { automatic, random };

    UniqueKey() : UniqueKey(Source::automatic) {}
    // Source::random skips libuuid (the form used when it is missing)
    explicit UniqueKey(Source source);
};

}
