/*
 * Finds the request target in a writable request line and ends it with NUL bytes. The target then
 * splits at its first question mark into path and query.
 */
#include "httpd/http/resource.h"

#include <cctype>
#include <stdexcept>

namespace Zorvane::Httpd {

namespace {

bool white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}

Resource::Resource(char *line, size_t size, size_t begin) : _data(line + begin)
{
    size_t end = begin;
    while (end < size && !white(line[end])) ++end;
    _length = end - begin;
    if (_length == 0) throw std::runtime_error("resource missing in header");
    while (end < size && white(line[end])) line[end++] = '\0';
    // For "GET /a?b HTTP/1.1" with begin 4, the target is "/a?b" and _end is 9, where the version
    // starts.
    _end = end;
}

std::string_view Resource::path() const
{
    const auto target = str();
    return target.substr(0, target.find('?'));
}

std::string_view Resource::variables() const
{
    const auto target = str();
    const auto question = target.find('?');
    if (question == std::string_view::npos) return {};
    return target.substr(question + 1);
}

}
