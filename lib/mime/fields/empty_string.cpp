/*
 * Gives out one function-local static empty string, built on first use, for returning by
 * reference.
 */
#include "mime/fields/empty_string.h"

namespace Zorvane::Mime {

const std::string &empty_string()
{
    static const std::string empty;
    return empty;
}

}
