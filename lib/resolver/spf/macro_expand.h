#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Zorvane::Dns::Spf2::Macro {

/**
 *  One macro of a record: an escape ("%%", "%_", "%-") or "%{" letter,
 *  optional digits, an optional reverse transformer ('r' or 'R'),
 *  optional delimiters and "}". An upper-case letter asks for the value
 *  URL-escaped. A plain value: it keeps copies of what it read.
 */
class Expand
{
private:
    /** the lower-case letter, or the escape's second character for an escape */
    char _letter = 0;
    bool _escape = false;
    bool _upper = false;
    bool _reverse = false;
    /** parts to keep; 0 when no digits were written (a written 0 is refused) */
    size_t _keep = 0;
    std::string _delimiters;
    size_t _size = 0;

public:
    /**
     *  Parses the macro at the '%' that starts the text. With the
     *  explanation flag the letters c, r and t are accepted too. Throws the
     *  standard runtime error with a fixed text.
     */
    Expand(std::string_view text, bool explanation);
    virtual ~Expand() = default;

    /** characters read, from the '%' through the closing brace */
    size_t size() const { return _size; }
    bool escape() const { return _escape; }
    char letter() const { return _letter; }
    bool upper() const { return _upper; }
    bool reverse() const { return _reverse; }
    size_t keep() const { return _keep; }
    const std::string &delimiters() const { return _delimiters; }

    /** what an escape stands for: "%", " " or "%20" */
    const char *escaped() const;

    /** the value after the transformers, URL-escaped for an upper-case letter */
    std::string transform(std::string_view value) const;
    /**
     *  The same cut to its last most characters or more: only the parts of
     *  the value that reach into them are read, whatever its size.
     */
    std::string transform(std::string_view value, size_t most) const;
};

}
