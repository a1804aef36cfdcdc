#pragma once
#include "resolver/names/hostname.h"

namespace Zorvane::Dns {

/**
 *  The organizational domain of a name by the compiled-in public suffix
 *  list: the name from the one label in front of its public suffix on. A '*'
 *  is an ordinary character here, so "*.example" in front of a suffix is
 *  itself an organizational domain.
 */
class Organization : public Hostname
{
public:
    /** throws "null domain" for null, "No organization found" when the list gives none */
    explicit Organization(const char *name);
    virtual ~Organization() = default;
};

}
