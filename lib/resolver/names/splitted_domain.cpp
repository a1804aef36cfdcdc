/*
 * Collects a pointer to the start of each label of a name, without copying it.
 */
#include "resolver/names/splitted_domain.h"

namespace Zorvane::Dns {

SplittedDomain::SplittedDomain(const char *name)
{
    _labels.push_back(name);
    for (const char *p = name; *p; ++p) {
        if (*p != '.') continue;
        // For "a.b." this yields "a.b." and "b."; for "a..b" only "a..b".
        if (p[1] == '.' || p[1] == '\0') break;
        _labels.push_back(p + 1);
    }
}

}
