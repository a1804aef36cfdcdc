#pragma once
#include <cstddef>
#include <dirent.h>

namespace Support {

/** the descriptors this process holds now, 0 when they cannot be listed */
inline size_t openDescriptors()
{
    size_t count = 0;
    DIR *listing = opendir("/proc/self/fd");
    if (listing == nullptr) return 0;
    while (dirent *entry = readdir(listing))
        if (entry->d_name[0] != '.') ++count;
    closedir(listing);
    // the listing's own descriptor was open while it was counted
    return count - 1;
}

}
