#pragma once
#include "event/io_watcher.h"
#include "event/timer_watcher.h"
#include "network/buffer.h"
#include "network/tcp_watcher.h"

namespace Zorvane::Network {

/**
 *  A non-blocking connect under way: waits for writability or the time-out
 *  and reports success, failure, time-out or, after close(), closed. Output
 *  written meanwhile is kept and handed to the active watcher.
 */
class TcpConnectWatcher : public TcpWatcher, private Event::IoHandler, private Event::TimerHandler
{
private:
    Event::IoWatcher _io;
    Event::TimerWatcher _timer;
    Buffer _output;
    bool _closing = false;

    void onWritable(int fd) override;
    void onExpired() override;

public:
    /** starts at once on the loop; the time-out runs at a lower priority than the connect */
    TcpConnectWatcher(Event::Loop *loop, TcpSocket *socket, double timeout);
    ~TcpConnectWatcher() override = default;

    /** the output written while connecting */
    Buffer &output() { return _output; }

    bool detach() override;
    bool attach(Event::Loop *loop) override;
    bool close() override;
    size_t write(const char *data, size_t size, bool buffer) override;
    size_t queued() const override { return _output.size(); }
};

}
