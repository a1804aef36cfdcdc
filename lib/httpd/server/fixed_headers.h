#pragma once
#include <string>

namespace Zorvane::Httpd {

/**
 *  Header lines, each complete with its CRLF, that follow every status line
 *  that a connection of the server writes.
 */
class FixedHeaders : public std::string
{
public:
    using std::string::string;
    virtual ~FixedHeaders() = default;

    /** adds "name: value" and CRLF */
    void add(const std::string &name, const std::string &value)
    {
        append(name).append(": ").append(value).append("\r\n");
    }
};

}
