#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Browse {

/**
 *  Bytes from a peer made fit for an error text: at most a bounded number of
 *  them, with every control character, backslash and non-ASCII byte written
 *  as an escape ("\r", "\n", "\t", "\\" or "\xNN"), and "..." when cut. A
 *  peer can then neither flood a log line nor forge one.
 */
class Excerpt
{
private:
    std::string _text;

public:
    // the number of peer bytes kept by default
    static constexpr size_t defaultLimit = 256;

    Excerpt(const char *data, size_t size, size_t limit = defaultLimit);
    virtual ~Excerpt() = default;

    const std::string &str() const { return _text; }
    const char *c_str() const { return _text.c_str(); }
};

}
