#pragma once
#include <cstddef>
#include <cstdint>

namespace Zorvane::Httpd {

class Features;

/**
 *  One request and its response on a client connection of the server.
 *  Only the answers that the body collectors and the handler's defaults
 *  give are declared here; the reader, the other response operations and
 *  their definitions belong to the server's connection code.
 */
class Connection
{
public:
    // a complete response with `message` as its body, after which the
    // connection closes; returns the bytes taken
    size_t close(const Features &features, int code, const char *message);
    size_t close(uint8_t major, uint8_t minor, int code, const char *message);
};

}
