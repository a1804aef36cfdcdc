#include "httpd/files/describers.h"

#include <system_error>
#include <thread>

#include <pthread.h>

#include "httpd/files/file.h"
#include "magic/cookie.h"
#include "toolbox/thread_properties.h"

namespace Zorvane::Httpd {

namespace {

/** never destroyed: its threads wait on it until the process ends */
Describers *describers = nullptr;
std::once_flag made;

}

Describers &Describers::instance()
{
    std::call_once(made, [] {
        describers = new Describers();
        // made by the process's first new file: a thread of the small lane
        // loads libmagic's database now, so that the first small file to be
        // typed by content need not wait for that load
        describers->_small.start();
        // a child has none of the parent's threads: it starts afresh, without the parent's queue
        pthread_atfork(nullptr, nullptr, [] { describers = new Describers(); });
    });
    return *describers;
}

bool Describers::describe(std::unique_ptr<ContentDescriptions::Claim> claim, std::shared_ptr<Descriptor> file,
                          std::string name, std::weak_ptr<const void> interest)
{
    Lane &lane = claim->identity().size <= smallContent ? _small : _large;
    return lane.add(Job{std::move(claim), std::move(file), std::move(name), std::move(interest)});
}

size_t Describers::threads() { return _small.threads() + _large.threads(); }

void Describers::queueLimits(size_t small, size_t large)
{
    _small.queueLimit(small ? small : smallQueue);
    _large.queueLimit(large ? large : largeQueue);
}

void Describers::Lane::queueLimit(size_t count)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _queueLimit = count;
}

size_t Describers::Lane::threads()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _threads;
}

bool Describers::Lane::add(Job job)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (_queue.size() >= _queueLimit) return false;
    // a thread more only while the queued work outnumbers the free threads;
    // the threads that run take the job in turn, and with none, nobody would
    if (_queue.size() + 1 > _threads - _busy && !startLocked() && _threads == 0) return false;
    _queue.push_back(std::move(job));
    lock.unlock();
    _work.notify_one();
    return true;
}

bool Describers::Lane::start()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return startLocked();
}

bool Describers::Lane::startLocked()
{
    if (_threads >= _threadLimit) return false;
    try {
        std::thread worker([this] { run(); });
        Toolbox::ThreadProperties(worker).setName("httpd");
        worker.detach();
        ++_threads;
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

void Describers::Lane::run()
{
    // the thread's own cookie: libmagic's answers need no lock shared with the
    // other threads. Its database is loaded before the thread takes work, so
    // that a job waits for the load only when no thread that has one is free.
    Magic::Cookie cookie(File::mimeFlags);
    cookie.initialize();
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _work.wait(lock, [this] { return !_queue.empty(); });
        Job job = std::move(_queue.front());
        _queue.pop_front();
        ++_busy;
        lock.unlock();
        // nothing may escape the thread: a description not made is made by the next to ask
        try {
            const std::weak_ptr<const void> &interest = job.interest;
            if (!interest.expired())
                File::describe(*job.claim, job.file->fd(), job.name, cookie,
                               [&interest] { return !interest.expired(); });
        } catch (...) {}
        job.file.reset();
        lock.lock();
        // the thread is free again before the waiters hear of the end
        --_busy;
        lock.unlock();
        job.claim.reset();
        lock.lock();
    }
}

}
