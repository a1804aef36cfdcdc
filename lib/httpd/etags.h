#pragma once
#include <set>
#include <string>

namespace Zorvane::Httpd {

class Header;

/**
 *  The entity tags a request lists in header lines of one name
 *  ("if-none-match"), exactly as sent (quotes and weak prefix included).
 */
class ETags
{
private:
    bool _any = false;
    std::set<std::string> _tags;

    void parse(const char *value);

public:
    ETags() = default;
    ETags(const Header &header, const char *name);
    virtual ~ETags() = default;

    // the list held "*"
    bool any() const { return _any; }
    const std::set<std::string> &tags() const { return _tags; }
    bool contains(const std::string &tag) const { return _tags.count(tag) != 0; }
    bool empty() const { return !_any && _tags.empty(); }
};

}
