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

    /** the shutdown of the close, once the output is out */
    void shut(int fd);

    /** watch readability, and writability too when asked */
    void watch(bool writable);
    bool watchingWritable() const { return _io.events() & EV_WRITE; }

    void onReadable(int fd) override;
    void onWritable(int fd) override;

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
};

}
