/*
 * Hands out 16-bit query ids drawn from getrandom in per-thread batches of 256, skipping zero.
 */
#include "dns/id_generator.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/random.h>

namespace DNS {

IdGenerator randomids;

namespace {

/** one getrandom call serves this many ids */
constexpr size_t batch = 256;

struct Pool
{
    uint16_t ids[batch];
    size_t next = batch;

    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes where it stopped; any other error throws with the errno text.
    void refill()
    {
        size_t filled = 0;
        auto *bytes = reinterpret_cast<unsigned char *>(ids);
        while (filled < sizeof ids) {
            ssize_t result = getrandom(bytes + filled, sizeof ids - filled, 0);
            if (result > 0) filled += size_t(result);
            else if (errno != EINTR) throw std::runtime_error(strerror(errno));
        }
        next = 0;
    }
};

}

uint16_t IdGenerator::generate()
{
    // Each thread has its own pool; next starts at batch, so the first call in a thread fills it.
    thread_local Pool pool;
    while (true) {
        if (pool.next == batch) pool.refill();
        uint16_t id = pool.ids[pool.next++];
        // 0 is never used; every other value is equally likely
        if (id != 0) return id;
    }
}

}
