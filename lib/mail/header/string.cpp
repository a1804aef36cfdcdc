/*
 * Compares header views ignoring ASCII case; Key::matches tries each name through IString's
 * equality.
 */
#include "mail/header/string.h"

#include <strings.h>

namespace Zorvane::Mime {

bool String::same(const char *data, size_t size) const
{
    if (size != _size) return false;
    // Two empty views are equal without calling strncasecmp, so a null pointer is never passed to
    // it.
    return size == 0 || strncasecmp(_data, data, size) == 0;
}

bool Key::matches(std::initializer_list<const char *> names) const
{
    for (const char *name : names)
        if (*this == name) return true;
    return false;
}

}
