#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

#include "httpd/files/content_descriptions.h"

namespace Zorvane::Httpd {

class Descriptor;

/**
 *  The threads of the process that describe contents (their entity tag and
 *  type), off the loops: persistent, each with its own libmagic cookie, so
 *  that a new file costs neither a thread start nor a turn at a lock shared
 *  by all. Two lanes by the content's size, each with its own threads and
 *  its own bounded queue, so that requests for large files, whose digests
 *  take seconds, never hold the threads that small files need. A thread
 *  never touches a connection: the end of the claim tells the requests that
 *  wait. A description nobody wants any more (its interest expired) is
 *  dropped before it starts and between the pieces of a long digest.
 *  Created on first use and never destroyed (its threads outlive main);
 *  any thread.
 */
class Describers
{
public:
    /** contents up to this size take the small lane */
    static constexpr off_t smallContent = 4 << 20;

    /** threads of each lane at most, started as the work needs them */
    static constexpr size_t smallThreads = 4, largeThreads = 2;

    /** descriptions that wait in each lane at most; beyond, the request is told no */
    static constexpr size_t smallQueue = 1024, largeQueue = 256;

private:
    struct Job
    {
        std::unique_ptr<ContentDescriptions::Claim> claim;
        std::shared_ptr<Descriptor> file;
        /** the file's own name, for its type */
        std::string name;
        std::weak_ptr<const void> interest;
    };

    /** the threads and the queue of one lane */
    class Lane
    {
    private:
        const size_t _threadLimit;
        size_t _queueLimit;
        std::mutex _mutex;
        std::condition_variable _work;
        std::deque<Job> _queue;
        size_t _threads = 0;
        /** threads that took a job and did not yet end its claim */
        size_t _busy = 0;

        void run();

        /** start() with the lane's lock held */
        bool startLocked();

    public:
        Lane(size_t threads, size_t queue) : _threadLimit(threads), _queueLimit(queue) {}
        Lane(const Lane &) = delete;
        Lane &operator=(const Lane &) = delete;
        virtual ~Lane() = default;

        /** false when the queue is full, or no thread runs and none can start (the claim then ends at once) */
        bool add(Job job);

        /** a thread more, when the limit allows one; false when none could start */
        bool start();

        size_t threads();

        /** descriptions that may wait at most */
        void queueLimit(size_t count);
    };

    Lane _small{smallThreads, smallQueue}, _large{largeThreads, largeQueue};

public:
    /** the one of the process */
    static Describers &instance();

    /**
     *  Queues the description of the open file's content under the claim,
     *  typed by the file's own name, in the lane of its size, wanted while
     *  interest lives; false when the lane cannot take it now (the claim
     *  then ends at once).
     */
    bool describe(std::unique_ptr<ContentDescriptions::Claim> claim, std::shared_ptr<Descriptor> file, std::string name,
                  std::weak_ptr<const void> interest);

    /**
     *  How many descriptions may wait in the lane of small and of large
     *  contents; a request that finds its lane full waits its turn on its
     *  loop (FileTransfer), within the wait limit. 0 keeps the default.
     */
    void queueLimits(size_t small, size_t large);

    /** threads started so far, both lanes */
    size_t threads();
};

}
