#include "silent_node.h"

#include <cstdio>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "amqp/transport/tcp_connection.h"
#include "loop_rig.h"
#include "support/fixtures/files.h"
#include "support/fixtures/net_namespace.h"

namespace Test {

SilentListener::SilentListener(uint16_t port)
    : listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7f000003);
    address.sin_port = htons(port);
    listening =
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(listener, 8) == 0;
}

SilentListener::~SilentListener() { ::close(listener); }

int SilentListener::connects()
{
    int count = 0;
    for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0; ++count) ::close(fd);
    return count;
}

int connectThroughHosts(const std::string &hosts, const std::string &address)
{
    Support::TempFile file(hosts);
    pid_t child = ::fork();
    if (child == 0) {
        if (!Support::isolateFiles().empty() || !Support::bindMount(file.path, "/etc/hosts").empty())
            ::_exit(noNamespace);
        Loop loop;
        // half the loop's run: an address that never answers would fail by this limit
        RecordingHandler handler(loop, 30);
        AMQP::TcpConnection connection(&handler, AMQP::Address(address));
        handler.hook = [&](AMQP::TcpConnection *, const std::string &event) {
            if (event == "ready") connection.close();
        };
        loop.run(60);
        if (handler.count("ready") == 1) ::_exit(connectedReady);
        for (const std::string &event : handler.events) std::fprintf(stderr, "%s\n", event.c_str());
        ::_exit(connectFailed);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : connectFailed;
}

}
