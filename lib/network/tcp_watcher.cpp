/*
 * Builds the iovec forms of write and buffer from each watcher's single-area overrides.
 */
#include "network/tcp_watcher.h"

namespace Zorvane::Network {

size_t TcpWatcher::write(const iovec *iov, size_t count, bool buffer)
{
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t written = write(static_cast<const char *>(iov[i].iov_base), iov[i].iov_len, buffer);
        total += written;
        // A short write ends the loop, so later areas never overtake an unsent tail.
        if (written < iov[i].iov_len) break;
    }
    return total;
}

size_t TcpWatcher::buffer(const iovec *iov, size_t count, size_t skip)
{
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        // A skip of 4 over areas of 3 and 5 bytes drops the first area and buffers the last 4
        // bytes of the second.
        if (skip >= iov[i].iov_len) {
            skip -= iov[i].iov_len;
            continue;
        }
        total += buffer(static_cast<const char *>(iov[i].iov_base) + skip, iov[i].iov_len - skip);
        skip = 0;
    }
    return total;
}

}
