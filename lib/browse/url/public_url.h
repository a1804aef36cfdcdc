#pragma once
#include <ostream>
#include <string>
#include <string_view>

#include "browse/url/url.h"

/**
 *  A URL as a log line or an error text may show it: its user information
 *  ("user:password@") written as "***@", the rest as it was. Every line
 *  that names the URL of an instruction, an endpoint or the management API
 *  writes it through this, so that no password reaches a log.
 *
 *  A parsed URL is masked where the HTTP client finds its user
 *  information. A text that does not parse as a URL is masked the careful
 *  way: everything between "://" and the last "@" before the next blank or
 *  quote goes, as a password may hold characters that end a host.
 */
namespace Zorvane::Browse {

class PublicUrl
{
private:
    std::string _text;

public:
    explicit PublicUrl(const Url &url);
    explicit PublicUrl(std::string_view text);
    virtual ~PublicUrl() = default;

    const std::string &str() const { return _text; }
};

inline std::ostream &operator<<(std::ostream &stream, const PublicUrl &url) { return stream << url.str(); }

}
