/*
 * Maps a name to its organizational domain through the shared public suffix list, throwing
 * runtime_error for a null name or one the list cannot answer, before Hostname is built.
 */
#include "resolver/names/organization.h"

#include <stdexcept>

#include "resolver/names/public_suffixes.h"

namespace Zorvane::Dns {

namespace {

const char *organizationOf(const char *name)
{
    if (name == nullptr) throw std::runtime_error("null domain");
    const char *found = PublicSuffixes::instance()->organization(name);
    if (found == nullptr) throw std::runtime_error("No organization found");
    return found;
}

}

Organization::Organization(const char *name) : Hostname(organizationOf(name), false) {}

}
