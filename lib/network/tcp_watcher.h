#pragma once
#include <cstddef>

#include <sys/uio.h>

namespace Zorvane::Event {
class Loop;
}

namespace Zorvane::Network {

class TcpSocket;

/**
 *  What a TcpSocket does in one state: a connect, listen, active or TLS
 *  watcher. Owned by its socket, which replaces and deletes it as the state
 *  changes; it reports to the socket, and a report is always the last thing
 *  it does, because the report may delete it.
 */
class TcpWatcher
{
protected:
    TcpSocket *_socket;

public:
    explicit TcpWatcher(TcpSocket *socket) : _socket(socket) {}
    TcpWatcher(const TcpWatcher &) = delete;
    TcpWatcher &operator=(const TcpWatcher &) = delete;
    virtual ~TcpWatcher() = default;

    /** the socket was moved to another object */
    void socket(TcpSocket *socket) { _socket = socket; }

    /** stop watching (the loop is forgotten) */
    virtual bool detach() { return false; }

    /** watch on the given loop */
    virtual bool attach(Event::Loop *loop)
    {
        (void)loop;
        return false;
    }

    /** the orderly close, which ends with a report */
    virtual bool close() { return false; }

    /** the orderly close that reads what the peer still sends (see TcpSocket); the plain close where it cannot */
    virtual bool lingeringClose() { return close(); }

    /** TLS could start now */
    virtual bool tlsStartable() { return false; }

    /** sends, or queues when buffer is set; returns the bytes taken */
    virtual size_t write(const char *data, size_t size, bool buffer)
    {
        (void)data;
        (void)size;
        (void)buffer;
        return 0;
    }
    virtual size_t write(const iovec *iov, size_t count, bool buffer);

    /** queues for sending when writable; returns the bytes queued */
    virtual size_t buffer(const char *data, size_t size)
    {
        (void)data;
        (void)size;
        return 0;
    }
    virtual size_t buffer(const iovec *iov, size_t count, size_t skip);

    /** one onWritable once everything queued is sent */
    virtual bool wait() { return false; }

    /** bytes queued and not yet taken by the kernel */
    virtual size_t queued() const { return 0; }

    /** report the input held again */
    virtual void report() {}

    /** input has come that the handler has not taken (see TcpSocket::unread) */
    virtual bool unread(bool withInput) const
    {
        (void)withInput;
        return false;
    }

    /** writes out everything queued, in blocking mode */
    virtual bool flush() { return false; }

    /** drops what is queued for sending and not sent yet */
    virtual void discard() {}

    /** the peer's end of stream ends only its sending (see TcpSocket::halfOpen), where the watcher can */
    virtual void halfOpen(bool allow) { (void)allow; }

    /** the owner asked for halfOpen: a watcher that takes this one's place (TLS started) keeps the wish */
    virtual bool halfOpened() const { return false; }

    /** a new bound for each wait for the peer, where the watcher has one */
    virtual void limit(double seconds) { (void)seconds; }
};

}
