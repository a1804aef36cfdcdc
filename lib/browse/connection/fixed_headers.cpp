/*
 * Checks each fixed header line with RequestSyntax::line and stores it with CR LF. A
 * case-insensitive "host:" prefix marks a Host line.
 */
#include "browse/connection/fixed_headers.h"

#include <stdexcept>

#include <strings.h>

#include "browse/connection/request_syntax.h"

namespace Zorvane::Browse {

namespace {

constexpr char hostPrefix[] = "host:";
constexpr size_t hostPrefixLength = sizeof hostPrefix - 1;

}

void FixedHeaders::add(const char *line, size_t size)
{
    if (RequestSyntax::line(line, size) != nullptr) throw std::runtime_error("invalid header line");
    _text.append(line, size);
    _text.append("\r\n");
    // The size test keeps strncasecmp within a short line.
    if (size >= hostPrefixLength && strncasecmp(line, hostPrefix, hostPrefixLength) == 0) _host = true;
}

}
