#pragma once
#include <string>

namespace Zorvane::Httpd {

/**
 *  Looks a relative path up beneath a directory, once, with no way out of
 *  that directory on the way: the kernel's confined lookup (openat2 with
 *  RESOLVE_BENEATH), and where the kernel lacks it a walk component by
 *  component from the directory's descriptor that follows no link. What
 *  find() and walk() find is held by an O_PATH descriptor: nothing is
 *  opened for reading, and whatever takes the path's place afterwards is
 *  not what the descriptor names. open() opens what it finds for reading
 *  in the same lookup, as a server that checks the type afterwards does.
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

    /**
     *  What the path names beneath the directory, opened for reading in the
     *  kernel's confined lookup: without blocking (a FIFO is not waited
     *  for), never as a controlling terminal, a link at the end not
     *  followed (ELOOP), so that the path's last name is the file's own.
     *  The caller checks the type and closes anything but a regular file at
     *  once. -1 with errno set; ENOSYS where the kernel has no confined lookup.
     */
    static int open(int directory, const std::string &relative);

    /** the name the kernel gives an open descriptor's file (a link's target, not the link); empty when none */
    static std::string name(int fd);
};

}
