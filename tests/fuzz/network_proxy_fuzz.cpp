// Feeds arbitrary bytes to the PROXY version 2 header reader and to the
// SOCKS5 and HTTP CONNECT reply collectors, in pieces of a size the input
// chooses, and checks what they promise: a collector never takes a byte past
// its reply, a reader either throws or holds a header whose parts it can tell.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "network/buffer.h"
#include "network/http_proxy_reply.h"
#include "network/net_address.h"
#include "network/proxy_header.h"
#include "network/socks_reply.h"

using namespace Zorvane::Network;

namespace {

/** the PROXY header reader over a socket that holds the bytes and then ends */
void header(const uint8_t *data, size_t size)
{
    // what a socket pair takes without blocking the writer
    constexpr size_t most = 65536;
    if (size > most) return;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    if (size > 0 && write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    shutdown(fds[1], SHUT_WR);
    try {
        ProxyHeader header(fds[0], 5.);
        if (header.size() > ProxyHeader::fixedSize + ProxyHeader::largestBlock) std::abort();
        if (header.size() + header.tlvSize() > size) std::abort();
        (void)header.secure();
        PeerAddress peer(header);
        SocketAddress local(header);
        (void)peer.port();
        (void)local.port();
    } catch (const std::runtime_error &) {}
    close(fds[0]);
    close(fds[1]);
}

/** feeds the bytes in pieces until the collector is no longer incomplete; returns the bytes given */
template <typename Reply>
size_t feed(Reply &reply, Buffer &input, const uint8_t *data, size_t size, size_t piece,
            typename Reply::Progress &progress)
{
    size_t given = 0;
    progress = Reply::Progress::incomplete;
    while (given < size && progress == Reply::Progress::incomplete) {
        size_t part = std::min(piece, size - given);
        input.append(reinterpret_cast<const char *>(data) + given, part);
        given += part;
        progress = reply.collect(input);
    }
    return given;
}

void socks(const uint8_t *data, size_t size, size_t piece)
{
    SocksReply reply;
    Buffer input;
    SocksReply::Progress progress;
    size_t given = feed(reply, input, data, size, piece, progress);
    if (progress != SocksReply::Progress::complete) return;
    // what is left in the input is exactly what followed the reply
    if (reply.size() > SocksReply::capacity || input.size() + reply.size() != given) std::abort();
    (void)reply.address();
    (void)reply.name();
    (void)reply.port();
}

void http(const uint8_t *data, size_t size, size_t piece)
{
    HttpProxyReply reply;
    Buffer input;
    HttpProxyReply::Progress progress;
    size_t given = feed(reply, input, data, size, piece, progress);
    // the collector looks at 256 bytes at a time at most
    if (reply.text().size() > HttpProxyReply::limit + 256) std::abort();
    if (progress != HttpProxyReply::Progress::complete) return;
    if (input.size() + reply.text().size() != given) std::abort();
    if (reply.accepted() && (reply.status() < 200 || reply.status() > 299)) std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    // the first byte chooses the parser, the second the size of the pieces
    size_t piece = data[1] % 16 + 1;
    switch (data[0] % 3) {
    case 0: header(data + 2, size - 2); break;
    case 1: socks(data + 2, size - 2, piece); break;
    case 2: http(data + 2, size - 2, piece); break;
    }
    return 0;
}
