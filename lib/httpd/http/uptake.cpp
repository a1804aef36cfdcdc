#include "httpd/http/uptake.h"

#include <algorithm>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "network/tcp_socket.h"

namespace Zorvane::Httpd {

void Uptake::handed(size_t bytes, double now)
{
    _handed += bytes;
    if (bytes == 0 || _owing) return;
    // what the client took before counts for nothing in this wait
    _owing = true;
    _moved = now;
    _progress.begin(now);
}

uint64_t Uptake::taken(uint64_t pending) const { return _handed > pending ? _handed - pending : 0; }

bool Uptake::look(const Network::TcpSocket &socket, double now, double window)
{
    if (!_owing) return false;
    const uint64_t pending = outstanding(socket);
    const uint64_t taken = this->taken(pending);
    const bool more = taken > _taken;
    if (more) {
        // the look finds what was taken since the last: the spell is counted up to this look, never less
        _cadence = std::max(_cadence, now - _moved);
        _progress.add(taken - _taken, now, window);
        _taken = taken;
        _moved = now;
    }
    if (pending > 0) return more;
    _owing = false;
    _progress.end();
    return more;
}

double Uptake::patience(double limit) const { return std::clamp(2 * _cadence, limit, 2 * limit); }

bool Uptake::slow(const Network::TcpSocket &socket, double now, double grace, double minimum, double &rate) const
{
    if (!_owing) return false;
    // what the client took since the last look counts as well: a look may be a second old
    const uint64_t taken = this->taken(outstanding(socket));
    const uint64_t extra = taken > _taken ? taken - _taken : 0;
    if (!_progress.slow(now, grace, minimum, extra)) return false;
    rate = _progress.rate(now, grace, extra);
    return true;
}

uint64_t Uptake::outstanding(const Network::TcpSocket &socket)
{
    int held = 0;
    // unsent and unacknowledged bytes of the kernel's send queue
    if (socket.fd() < 0 || ::ioctl(socket.fd(), SIOCOUTQ, &held) != 0 || held < 0) held = 0;
    return socket.queued() + static_cast<uint64_t>(held);
}

}
