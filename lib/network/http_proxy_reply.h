#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Network {

class Buffer;

/**
 *  The reply head of an HTTP proxy to CONNECT, from the status line up to
 *  and including the empty line. Collects itself from a socket's input and
 *  never takes a byte past the head.
 */
class HttpProxyReply
{
public:
    enum class Progress { incomplete, complete, tooLarge };

    /** a head longer than this is refused: the proxy is not an HTTP proxy, or hostile */
    static constexpr size_t limit = 8192;

private:
    std::string _text;
    bool _complete = false;

public:
    Progress collect(Buffer &input);

    bool complete() const { return _complete; }
    const std::string &text() const { return _text; }

    /** the status code, 0 when the head does not start with an HTTP/1 status line */
    int status() const;

    /** "HTTP/1." with a 2xx status */
    bool accepted() const;
};

}
