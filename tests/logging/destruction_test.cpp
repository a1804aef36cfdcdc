#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <dlfcn.h>
#include <ev.h>
#include <gtest/gtest.h>

#include "logging/log.h"

using namespace Zorvane::Logging;

namespace {

// set on a thread whose next wake-up of a loop is held back, with the
// promise told when that wake-up begins
thread_local std::promise<void> *slowWake = nullptr;
constexpr auto wakeDelay = std::chrono::milliseconds(200);

}

// stands in for libev's own in this program: a producer's wake-up can be
// made slow, so that the log's destruction runs in the middle of it
extern "C" void ev_async_send(struct ev_loop *loop, ev_async *watcher)
{
    using Send = void (*)(struct ev_loop *, ev_async *);
    static const Send real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "ev_async_send"));
    if (slowWake) {
        std::promise<void> *begun = slowWake;
        slowWake = nullptr;
        begun->set_value();
        std::this_thread::sleep_for(wakeDelay);
        // libev itself is not instrumented: these reads let the sanitizer
        // see a loop or a watcher that was freed in the meantime
        (void)*reinterpret_cast<volatile const char *>(loop);
        (void)*reinterpret_cast<volatile const char *>(watcher);
    }
    real(loop, watcher);
}

// a producer still waking the loop when the log is destroyed: the loop must
// not be gone under it
TEST(LogDestruction, ProducerWakingDuringDestructionNeverTouchesTheDestroyedLoop)
{
    auto log = std::make_unique<Log>();
    std::promise<void> begun;
    std::thread producer([&] {
        slowWake = &begun;
        log->onMessage(0, "late line");
    });
    begun.get_future().wait();
    log.reset();
    producer.join();
}
