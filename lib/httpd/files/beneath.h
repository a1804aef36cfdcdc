#pragma once
#include <string>

namespace Zorvane::Httpd {

/**
 *  Looks a relative path up beneath a directory, once, with no way out of
 *  that directory on the way: the kernel's confined lookup (openat2 with
 *  RESOLVE_BENEATH), and where the kernel lacks it a walk component by
 *  component from the directory's descriptor that follows no link. What is
 *  found is held by an O_PATH descriptor: nothing is opened for reading,
 *  so a FIFO is never waited for, and whatever takes the path's place
 *  afterwards is not what the descriptor names.
 */
class Beneath
{
public:
    /** the descriptor (O_PATH) of what the path names beneath the directory; -1 with errno set */
    static int find(int directory, const std::string &relative);

    /** the walk without the kernel's confined lookup: "." and ".." within the directory, no link */
    static int walk(int directory, const std::string &relative);

    /** the file a descriptor found, opened for reading without blocking: that very file; -1 with errno set */
    static int reopen(int found);
};

}
