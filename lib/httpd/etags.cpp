/*
 * Gathers the entity tags of every header line of one name. Each value is split at commas with
 * leading spaces dropped; "*" is noted apart, and other non-empty elements are kept in a set.
 */
#include "httpd/etags.h"
#include <cctype>
#include <string_view>
#include "httpd/header.h"

namespace Zorvane::Httpd {

ETags::ETags(const Header &header, const char *name)
{
    for (const char *value = header.get(name); value; value = header.next(value)) parse(value);
}

void ETags::parse(const char *value)
{
    std::string_view rest(value);
    while (!rest.empty()) {
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
        const auto comma = rest.find(',');
        const auto element = rest.substr(0, comma);
        if (element == "*") _any = true;
        else if (!element.empty()) _tags.emplace(element);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

}
