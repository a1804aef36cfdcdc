#pragma once
#include "event/io_watcher.h"
#include "event/timer_watcher.h"

namespace Zorvane::Network {
class ProxyHeader;
}

namespace Zorvane::Httpd {

/**
 *  Reads the PROXY header that a trusted load balancer sends first, without
 *  ever blocking the loop: the bytes are only peeked at until the whole
 *  header is there, and only then read, so that nothing after it is taken
 *  from the socket. Bytes that trickle in are looked at again on a short
 *  timer instead of spinning on a readable descriptor. Owned by its owner,
 *  who may destroy it inside either report; each report is the last thing
 *  the reader does.
 */
class ProxyReader : private Event::IoHandler, private Event::TimerHandler
{
public:
    class Owner
    {
    public:
        /** the header was read; the socket holds exactly what followed it */
        virtual void onProxyHeader(const Network::ProxyHeader &header) = 0;

        /** no valid header in time: the texts of ProxyHeader, or the system's for a time-out */
        virtual void onProxyFailed(const char *message) = 0;

    protected:
        ~Owner() = default;
    };

private:
    Owner *_owner;
    Event::Loop *_loop;
    int _fd;
    Event::IoWatcher _io;
    Event::TimerWatcher _timer;

    /** loop time after which the header counts as missing */
    double _deadline;

    void onReadable(int fd) override;
    void onExpired() override;

    /** reads the header when it is complete or the time is up; otherwise waits */
    void attempt();

public:
    /** starts watching at once; limit is the time the header may take */
    ProxyReader(Event::Loop *loop, int fd, Owner *owner, double limit);
    ProxyReader(const ProxyReader &) = delete;
    ProxyReader &operator=(const ProxyReader &) = delete;
    ~ProxyReader() override = default;
};

}
