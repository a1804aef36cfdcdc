/*
 * Orders MX records by ascending preference; the stable sort keeps answer order among equal
 * preferences.
 */
#include "resolver/record_lists.h"
#include <algorithm>

namespace Zorvane::Dns {

void MxRecords::sort()
{
    std::stable_sort(records().begin(), records().end(),
                     [](const MxRecord &a, const MxRecord &b) { return a.preference() < b.preference(); });
}

}
