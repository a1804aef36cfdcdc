#pragma once
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "event/handlers.h"
#include "event/loop.h"
#include "event/sync_watcher.h"

namespace Zorvane::Event {

/**
 *  One thread beside the loop for work that takes too long for it: a JSON
 *  document of megabytes takes seconds to read and write, and a loop that
 *  does it reads no socket meanwhile (a broker closes a connection once
 *  its writes wait longer than its send timeout). Such work is made of
 *  library calls and tree walks that cannot be cut into slices, so it goes
 *  to this thread whole.
 *
 *  Each task is a piece of work, run on the thread, and its end, run on the
 *  loop afterwards; tasks run one at a time in the order posted, and their
 *  ends come in the same order. The work and its end share nothing with
 *  anything else but what they capture, which the work hands to the end
 *  through the queue's lock; the work may not touch what the loop uses
 *  (the log included). Destroying the worker waits for the work under way
 *  and drops what has not run, whose ends are never called.
 *
 *  Want of memory can come anywhere: a task moves between the lists by
 *  splicing its node, which never allocates, so only post (on the loop,
 *  before anything is counted) can run out; a work that throws ends there,
 *  and its end is called all the same: it finds what the work left undone
 *  and requeues what was in hand.
 *  Owned by its user; main loop only, but for the work itself.
 */
class Worker : private SyncHandler
{
public:
    using Work = std::function<void()>;
    using End = std::function<void()>;

    explicit Worker(Loop *loop);
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;
    virtual ~Worker();

    /** runs the work on the thread, then its end on the loop; throws std::bad_alloc, and then neither runs */
    void post(Work work, End end);

    /** tasks posted whose ends have not run */
    size_t pending() const { return _pending; }

private:
    struct Task
    {
        Work work;
        End end;
    };

    SyncWatcher _wake{this};
    std::mutex _lock;
    std::condition_variable _posted;
    // tasks to run, and tasks run whose ends wait for the loop; both under _lock
    std::list<Task> _waiting;
    std::list<Task> _done;
    bool _quit = false;
    // loop only
    size_t _pending = 0;
    std::thread _thread;

    void run();
    // one work, whatever it throws; its captures go with it
    static void perform(Task &task) noexcept;
    // the loop's side: the ends of the work done
    void onSynchronize() override;
};

}
