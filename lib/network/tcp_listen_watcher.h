#pragma once
#include "event/io_watcher.h"
#include "network/tcp_watcher.h"

namespace Zorvane::Network {

/**
 *  A listening socket: tells the handler onConnect when a connection waits,
 *  and the handler accepts it by making a TcpSocket from the listening one.
 */
class TcpListenWatcher : public TcpWatcher, private Event::IoHandler
{
private:
    Event::IoWatcher _io;

    void onReadable(int fd) override;

public:
    /** starts at once on the loop */
    TcpListenWatcher(Event::Loop *loop, TcpSocket *socket);
    ~TcpListenWatcher() override = default;

    bool detach() override;
    bool attach(Event::Loop *loop) override;
};

}
