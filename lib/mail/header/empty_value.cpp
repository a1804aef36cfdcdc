/*
 * Supplies one zero-length Value shared by every caller, created once.
 */
#include "mail/header/empty_value.h"

#include "mime/fields/empty_string.h"

namespace Zorvane::Mime {

const Value &empty_value()
{
    static const Value value(empty_string().data(), 0);
    return value;
}

}
