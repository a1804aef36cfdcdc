#pragma once

namespace AMQP {

/**
 *  A pipe through which a worker thread wakes the event loop: the loop
 *  watches in() for readability, the thread calls notify() as its last
 *  action. Both ends are close-on-exec and owned here; not copyable. The
 *  wake-up byte is never read: a pipe serves one hand-back.
 */
class Pipe
{
public:
    /**
     *  Throws std::runtime_error with the strerror text when the pipe
     *  cannot be made.
     */
    Pipe();
    Pipe(const Pipe &that) = delete;
    Pipe &operator=(const Pipe &that) = delete;
    virtual ~Pipe();

    /**
     *  The read end, to watch for readability.
     */
    int in() const { return _fds[readEnd]; }

    /**
     *  Writes one zero byte to the write end (repeated when a signal
     *  interrupts it); true when the byte was written. When the write
     *  fails, the write end is closed instead, which makes the read end
     *  readable too (end of file): the watcher is woken either way.
     */
    bool notify();

private:
    static constexpr int readEnd = 0;
    static constexpr int writeEnd = 1;
    int _fds[2] = {-1, -1};
};

}
