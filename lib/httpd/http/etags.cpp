/*
 * Reads every header line of one name into entity tags, each kept as sent and, in a second set,
 * without its "W/" prefix, so that contains() compares weakly by looking up the other tag's
 * stripped form. Elements are split at commas with white space trimmed; "*" sets the any flag
 * instead of becoming a tag, and empty elements are skipped. For example, W/"a", "b" gives the
 * stripped set {"a", "b"}.
 */
#include "httpd/http/etags.h"

#include <cctype>
#include <string_view>

#include "httpd/http/header.h"

namespace Zorvane::Httpd {

namespace {

constexpr std::string_view weak = "W/";

std::string_view opaque(std::string_view tag) { return tag.starts_with(weak) ? tag.substr(weak.size()) : tag; }

bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}

ETags::ETags(const Header &header, const char *name)
{
    // next() yields the following line of the same name, so tags spread over repeated lines are
    // all collected.
    for (const char *value = header.get(name); value; value = header.next(value)) parse(value);
}

void ETags::parse(const char *value)
{
    std::string_view rest(value);
    while (!rest.empty()) {
        while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
        const auto comma = rest.find(',');
        auto element = rest.substr(0, comma);
        while (!element.empty() && space(element.back())) element.remove_suffix(1);
        if (element == "*") _any = true;
        else if (!element.empty()) {
            _tags.emplace(element);
            _opaque.emplace(opaque(element));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

// The asked tag loses its prefix too, so W/"b" matches a listed "b" and the reverse.
bool ETags::contains(const std::string &tag) const { return _opaque.count(std::string(opaque(tag))) != 0; }

}
