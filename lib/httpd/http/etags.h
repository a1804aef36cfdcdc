#pragma once
#include <set>
#include <string>

namespace Zorvane::Httpd {

class Header;

/**
 *  The entity tags a request lists in header lines of one name
 *  ("if-none-match"), as sent (quotes and weak prefix included) without the
 *  white space around them. They are compared weakly, as a condition on a
 *  GET must be: W/"t" and "t" name the same content.
 */
class ETags
{
private:
    bool _any = false;
    std::set<std::string> _tags;

    /** the tags without their weak prefix */
    std::set<std::string> _opaque;

    void parse(const char *value);

public:
    ETags() = default;
    ETags(const Header &header, const char *name);
    virtual ~ETags() = default;

    // the list held "*"
    bool any() const { return _any; }
    const std::set<std::string> &tags() const { return _tags; }
    /** whether a tag of the list matches the tag, weak prefixes on either side aside */
    bool contains(const std::string &tag) const;
    bool empty() const { return !_any && _tags.empty(); }
};

}
