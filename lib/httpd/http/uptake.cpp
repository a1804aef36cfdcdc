#include "httpd/http/uptake.h"

#include <algorithm>
#include <cstddef>

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "network/tcp_socket.h"

namespace Zorvane::Httpd {

void Uptake::handed(size_t bytes, double now)
{
    // what was acknowledged when the last wait ended stays the mark: bytes the kernel took before this hand-over
    // was counted (a worker's write blocks until they leave) are the client's first window of this wait
    if (bytes == 0 || _owing) return;
    _owing = true;
    _stepped = _shut = false;
    _moved = now;
    _progress.begin(now);
}

bool Uptake::look(const Network::TcpSocket &socket, double now, double window)
{
    if (!_owing) return false;
    const uint64_t taken = acknowledged(socket);
    const bool more = taken > _taken;
    if (more) {
        // the look finds what was taken since the last: the spell is counted up to this look, never less;
        // the spell before a wait's first window is the hand-over's, no cadence of the reader
        if (_stepped && _shut) {
            _cadence = std::max(_cadence, now - _moved);
            _cadenceKnown = true;
        }
        _stepped = true;
        _shut = false;
        _tookWindow = true;
        _progress.add(taken - _taken, now, window);
        _taken = taken;
        _moved = now;
    } else if (_stepped) _shut = true;
    if (outstanding(socket) > 0) return more;
    _owing = false;
    _progress.end();
    return more;
}

double Uptake::patience(double limit) const
{
    if (!_tookWindow) return limit;
    if (!_cadenceKnown) return 2 * limit;
    return std::clamp(2 * _cadence, limit, 2 * limit);
}

bool Uptake::slow(const Network::TcpSocket &socket, double now, double grace, double minimum, double &rate) const
{
    if (!_owing) return false;
    // what the client took since the last look counts as well: a look may be a second old
    const uint64_t taken = acknowledged(socket);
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

uint64_t Uptake::acknowledged(const Network::TcpSocket &socket)
{
    tcp_info info{};
    socklen_t size = sizeof(info);
    // every kernel this runs on counts them (Linux 4.2 on); one that does not shows no progress
    if (socket.fd() < 0 || ::getsockopt(socket.fd(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof(info.tcpi_bytes_acked))
        return 0;
    return info.tcpi_bytes_acked;
}

}
