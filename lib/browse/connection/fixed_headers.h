#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Browse {

/**
 *  The header lines that a client context sends with every request, each
 *  stored with its CR LF, and whether one of them is a Host line (then no
 *  connection adds one of its own).
 */
class FixedHeaders
{
private:
    std::string _text;
    bool _host = false;

public:
    FixedHeaders() = default;
    virtual ~FixedHeaders() = default;

    /**
     *  Appends a line "name: value" without line end. A line that is not a
     *  token, a colon and a value free of CR, LF and NUL is refused with the
     *  standard runtime error "invalid header line", so that a bad setting
     *  fails at start-up instead of in every request.
     */
    void add(const char *line, size_t size);
    void add(const std::string &line) { add(line.data(), line.size()); }

    /** the lines, each ending in CR LF */
    const std::string &text() const { return _text; }

    /** one of the lines is a Host line */
    bool host() const { return _host; }
};

}
