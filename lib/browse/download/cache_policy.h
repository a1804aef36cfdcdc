#pragma once
#include <cstdint>
#include <ctime>
#include <optional>

namespace Zorvane::Browse {

class Header;

/**
 *  What the caching fields of a response head allow: whether it may be
 *  stored, for how long, and whether a stored copy is still fresh. Times
 *  are whole seconds since 1970; an "expires" or "date" value that does not
 *  read as a time counts as now (the time given), an absent one as 0.
 */
class CachePolicy
{
private:
    time_t _expires = 0;
    time_t _date = 0;
    bool _etag = false;
    bool _private = false;

    /** "max-age" present, and with a number */
    bool _maxAge = false;
    std::optional<int32_t> _maxAgeValue;
    std::optional<int32_t> _sharedMaxAge;

    void directives(const char *value);

public:
    CachePolicy(const Header &head, time_t now);
    virtual ~CachePolicy() = default;

    /** s-maxage when above 0, else max-age, when either has a number */
    std::optional<int32_t> directive() const;

    /** the response may be kept (over TLS the caller also checks the certificate) */
    bool storable(time_t now) const;

    /** seconds to keep it: a year with an entity tag, else by the directive and "expires"; -1 for no telling */
    int64_t lifetime(time_t now) const;

    /** a stored copy may be given without asking the server */
    bool fresh(time_t now) const;
};

}
