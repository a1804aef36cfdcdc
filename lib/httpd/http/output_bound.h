#pragma once
#include <cstddef>

#include "event/handlers.h"
#include "event/io_watcher.h"

namespace Zorvane::Network {
class TcpSocket;
}

namespace Zorvane::Httpd {

/**
 *  Keeps what a server connection queues for its client bounded, whatever
 *  the client sends and however little it reads. The owner counts every
 *  byte it hands to the socket (sent()); above the bound it stops taking
 *  input (full()) and the socket is asked to report when its output is
 *  gone, which the owner passes on (drained()). Input the owner leaves in
 *  the socket grows only up to inputBound: beyond it the socket is taken off
 *  the loop, so that nothing more is read and the kernel holds the client
 *  back, and it is put back each time the descriptor has room again, so
 *  that the queued output still leaves. Owned by the connection or
 *  WebSocket whose socket it watches; runs on their loop's thread.
 */
class OutputBound : private Event::IoHandler
{
public:
    /** bytes queued beyond which no further input is taken: two file pieces */
    static constexpr size_t bound = 131072;

    /** input left untaken beyond which the socket reads no more */
    static constexpr size_t inputBound = 65536;

private:
    Network::TcpSocket *_socket;
    Event::IoWatcher _room;

    /** bytes handed to the socket since it last reported its output gone */
    size_t _unsent = 0;

    /** the socket will report when its output is gone */
    bool _waiting = false;

    // the descriptor has room while the socket is off the loop
    void onWritable(int fd) override;

public:
    explicit OutputBound(Network::TcpSocket *socket);
    OutputBound(const OutputBound &) = delete;
    OutputBound &operator=(const OutputBound &) = delete;
    ~OutputBound() override = default;

    /** bytes were handed to the socket */
    void sent(size_t bytes);

    /** no further input may be taken until the output drained */
    bool full() const { return _unsent > bound; }

    /** the socket's onWritable after sent() asked for it: nothing is queued any more */
    void drained();

    /** the owner leaves this much input in the socket while full(): beyond inputBound the socket stops reading */
    void hold(size_t input);

    /** the socket back on the loop, if it was taken off (before a close, a worker, a hand-over) */
    void release();
};

}
