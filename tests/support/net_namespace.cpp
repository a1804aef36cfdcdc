/*
 * Moves the process into new network and mount namespaces with loopback brought up, and
 * bind-mounts files over targets or detaches them again. Each function that can fail returns an
 * empty string on success, or the failing step followed by strerror of errno.
 */
#include "support/net_namespace.h"
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Support {

namespace {

std::string failure(const char *what) { return std::string(what) + ": " + strerror(errno); }

}

std::string isolate()
{
    // A new network namespace starts with loopback down, which is why its flags are set further
    // on.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return failure("unshare");
    // mounts made here must not leak back into the parent namespace
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("mount private");
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("socket");
    ifreq request{};
    // The current flags are read first, so that UP and RUNNING are added to them rather than
    // replacing them.
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string result;
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) result = failure("SIOCGIFFLAGS");
    else {
        request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
        if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) result = failure("SIOCSIFFLAGS");
    }
    // The failure text was built before close, so close cannot change the errno that it reports.
    close(fd);
    return result;
}

std::string bindMount(const std::string &source, const std::string &target)
{
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return failure(("bind " + target).c_str());
    return std::string();
}

}

namespace Support {

void unmount(const std::string &target) { umount2(target.c_str(), MNT_DETACH); }

}
