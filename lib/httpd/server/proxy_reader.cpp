#include "httpd/server/proxy_reader.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include "network/proxy_header.h"

namespace Zorvane::Httpd {

namespace {

/** how soon a header that arrived in part is looked at again */
constexpr double retryInterval = 0.01;

}

ProxyReader::ProxyReader(Event::Loop *loop, int fd, Owner *owner, double limit)
    : _owner(owner), _loop(loop), _fd(fd), _io(loop, this, fd, EV_READ), _timer(loop, this, limit),
      _deadline(ev_now(loop->loop()) + limit)
{}

void ProxyReader::onReadable(int fd)
{
    (void)fd;
    attempt();
}

void ProxyReader::onExpired() { attempt(); }

void ProxyReader::attempt()
{
    double now = ev_now(_loop->loop());
    bool late = now >= _deadline;

    unsigned char fixed[Network::ProxyHeader::fixedSize];
    ssize_t peeked = recv(_fd, fixed, sizeof(fixed), MSG_PEEK | MSG_DONTWAIT);
    bool ready = peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EINTR);
    if (peeked == static_cast<ssize_t>(sizeof(fixed))) {
        uint8_t family = fixed[13] >> 4;
        size_t length = static_cast<size_t>(fixed[14] << 8 | fixed[15]);
        size_t needed = sizeof(fixed) + std::max(length, Network::ProxyHeader::blockSize(family));
        int waiting = 0;
        ready = ioctl(_fd, FIONREAD, &waiting) != 0 || static_cast<size_t>(waiting) >= needed;
    }
    if (!ready && !late) {
        // a readable descriptor with too few bytes would wake the loop at
        // once again: look again a little later instead
        _io.stop();
        _timer.delay(std::min(retryInterval, _deadline - now));
        if (!_timer.running()) _timer.start(_loop->loop());
        return;
    }

    // everything is there, or the stream ended, or the time is up: reading
    // cannot block now (a late read gives the system's time-out text)
    std::unique_ptr<Network::ProxyHeader> header;
    std::string error;
    try {
        header = std::make_unique<Network::ProxyHeader>(_fd, late ? 0. : _deadline - now);
    } catch (const std::exception &exception) {
        error = exception.what();
    }
    _io.stop();
    _timer.stop();
    // either report may destroy this reader: the last thing done
    if (header) return _owner->onProxyHeader(*header);
    _owner->onProxyFailed(error.c_str());
}

}
