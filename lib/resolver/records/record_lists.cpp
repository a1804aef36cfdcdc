#include "resolver/records/record_lists.h"

#include <utility>

namespace Zorvane::Dns {

void MxRecords::sort()
{
    // an insertion sort: stable, in place, and quick for the few records of an answer
    auto &list = records();
    for (size_t index = 1; index < list.size(); ++index)
        for (size_t at = index; at > 0 && list[at].preference() < list[at - 1].preference(); --at)
            std::swap(list[at], list[at - 1]);
}

}
