/*
 * Compares a header name case-insensitively; differing lengths never match.
 */
#include "httpd/http/line.h"

#include <strings.h>

namespace Zorvane::Httpd {

bool Line::is(std::string_view name) const
{
    return name.size() == _namesize && strncasecmp(name.data(), _name, _namesize) == 0;
}

}
