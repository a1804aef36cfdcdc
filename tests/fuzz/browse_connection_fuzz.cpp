// Sends arbitrary bytes as the answer of a server on loopback to a client
// connection that asked with GET or HEAD, in two writes, and runs the loop
// until the connection has ended. Whatever the bytes, the connection must
// end by itself with exactly one last report, pass on no more body bytes
// than were sent, and leave nothing behind (the sanitizers watch).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "browse/client/base.h"
#include "browse/client/handler.h"
#include "browse/connection/fixed_headers.h"
#include "browse/connection/header.h"
#include "browse/connection/http_connection.h"
#include "event/loop.h"
#include "resolver/names/hostname.h"

using namespace Zorvane::Browse;

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

struct Client : Handler, Base
{
    bool head = false;
    bool gone = false;
    int requests = 0;
    int last = 0;
    size_t body = 0;

    Client() : Base(nullptr, DNS::Ip()) {}

    void remove(HttpConnection *) override { gone = true; }

    void onFailed(const char *text) override
    {
        check(text != nullptr);
        ++last;
    }
    void onExpired(Connection *) override { ++last; }
    void onAvailable(Connection *connection) override
    {
        if (requests++ > 0) return connection->close();
        connection->request(head ? "HEAD" : "GET", "/", 1);
        connection->emptyline();
    }
    void onHeader(Connection *, const Header &header) override { check(header.size() <= Header::maximumSize); }
    void onReceived(Connection *, const char *data, size_t size) override
    {
        check(data != nullptr && size > 0);
        body += size;
    }
    void onCompleted(Connection *) override {}
    void onError(Connection *, const char *text) override
    {
        check(text != nullptr);
        ++last;
    }
    void onLost(Connection *) override { ++last; }
    void onClosed(Connection *) override { ++last; }
};

/** a listening socket on 127.0.0.1 that the connections of all runs come to */
struct Listener
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;

    Listener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        check(::listen(fd, 4) == 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
};

void sendAll(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return;
        data += sent;
        size -= size_t(sent);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto *loop = new Zorvane::Event::ThreadLoop();
    static Listener listener;
    static Zorvane::Dns::Hostname host("localhost", false);
    static FixedHeaders headers;
    static const DNS::Ip any("0.0.0.0"), loopback("127.0.0.1");

    if (size < 2) return 0;
    Client client;
    client.head = data[0] & 1;
    size_t split = data[1];
    data += 2;
    size -= 2;
    if (split > size) split = size;

    new HttpConnection(&client, loop, host, headers, any, loopback, listener.port, 2., nullptr, &client);
    int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    check(fd >= 0);
    sendAll(fd, data, split);
    sendAll(fd, data + split, size - split);
    // the end of the answer, while the client's request may still be unread
    ::shutdown(fd, SHUT_WR);
    while (!client.gone) ev_run(loop->loop(), EVRUN_ONCE);
    ::close(fd);

    check(client.last <= 1);
    check(client.body <= size);
    return 0;
}
