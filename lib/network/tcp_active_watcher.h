#pragma once
#include "event/io_watcher.h"
#include "network/buffer.h"
#include "network/tcp_watcher.h"

namespace Zorvane::Network {

class TcpConnectWatcher;

/**
 *  A connected socket: reads into the input buffer and reports onData,
 *  writes straight to the descriptor while nothing is pending and queues
 *  the rest in the output buffer, and runs the orderly close (output first,
 *  then shutdown, then onClosed when the stream has ended).
 */
class TcpActiveWatcher : public TcpWatcher, protected Event::IoHandler
{
protected:
    /** the loop it watches on, null while detached */
    Event::Loop *_loop;
    Event::IoWatcher _io;
    Buffer _output;
    Buffer _input;
    bool _closing = false;

    /** the close ends only the sending side: the peer's input is read until it ends the stream */
    bool _lingering = false;

    /** the owner takes the peer's end of stream for the end of its sending only */
    bool _halfOpen = false;

    /** the peer ended its stream, a half-close: nothing more is read */
    bool _ended = false;

    /** a write failed after the peer's end of stream, where no read can find the break */
    bool _broken = false;

    /** a write failed for good: after the peer's end of stream the write side reports it */
    void failed();

    /** the shutdown of the close, once the output is out */
    void shut(int fd);

    /** watch readability (until the peer ended its stream), and writability too when asked */
    void watch(bool writable);
    bool watchingWritable() const { return _io.events() & EV_WRITE; }

    void onReadable(int fd) override;
    void onWritable(int fd) override;

    /** the peer ended its stream, a half-close: reading stops (may destroy this: last thing done) */
    void end();

public:
    /** takes over the output of the connect watcher, when given; starts when the loop is set */
    TcpActiveWatcher(Event::Loop *loop, TcpSocket *socket, TcpConnectWatcher *connecting);
    ~TcpActiveWatcher() override = default;

    bool detach() override;
    bool attach(Event::Loop *loop) override;
    bool close() override;
    bool lingeringClose() override;
    bool tlsStartable() override;
    size_t write(const char *data, size_t size, bool buffer) override;
    size_t write(const iovec *iov, size_t count, bool buffer) override;
    size_t buffer(const char *data, size_t size) override;
    size_t buffer(const iovec *iov, size_t count, size_t skip) override;
    bool wait() override;
    size_t queued() const override { return _output.size(); }
    void report() override;
    bool unread(bool withInput) const override;
    bool flush() override;
    void discard() override;
    void halfOpen(bool allow) override;
    bool halfOpened() const override { return _halfOpen; }
};

}
