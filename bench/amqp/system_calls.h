#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Bench {

/**
 *  Counts the system calls this process enters, through the kernel's
 *  raw_syscalls:sys_enter tracepoint, when BENCH_COUNT_SYSTEM_CALLS is set
 *  in the environment. Counting costs each call a little, more for the
 *  client making more calls, so CPU times are taken without it.
 */
class SystemCalls
{
public:
    static SystemCalls &process()
    {
        static SystemCalls calls;
        return calls;
    }

    bool counting() const { return _descriptor >= 0; }

    // the calls entered so far; 0 when not counting
    uint64_t count() const
    {
        uint64_t value = 0;
        if (_descriptor < 0 || ::read(_descriptor, &value, sizeof value) != sizeof value) return 0;
        return value;
    }

    SystemCalls(const SystemCalls &) = delete;
    SystemCalls &operator=(const SystemCalls &) = delete;

private:
    SystemCalls()
    {
        if (std::getenv("BENCH_COUNT_SYSTEM_CALLS") == nullptr) return;
        uint64_t id = 0;
        for (const char *path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                                 "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
            std::ifstream file(path);
            if (file >> id) break;
        }
        if (id == 0) return;
        perf_event_attr attributes{};
        attributes.size = sizeof attributes;
        attributes.type = PERF_TYPE_TRACEPOINT;
        attributes.config = id;
        _descriptor = static_cast<int>(::syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0));
    }

    ~SystemCalls()
    {
        if (_descriptor >= 0) ::close(_descriptor);
    }

    int _descriptor = -1;
};

}
