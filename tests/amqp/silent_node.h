#pragma once
#include <cstdint>
#include <string>

namespace Test {

// A listener that never accepts, on 127.0.0.3 at the port given: the
// kernel completes every connect to it, as it does for a frozen node, and
// nothing ever answers. Owns its socket.
struct SilentListener
{
    int listener;
    bool listening = false;

    explicit SilentListener(uint16_t port);
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    // the connects it completed, taken from its backlog
    int connects();
};

// Exit statuses of the child that connects through its own hosts file.
constexpr int connectedReady = 0;
constexpr int connectFailed = 1;
constexpr int noNamespace = 2;

// Connects to the address in a child process with a mount namespace of its
// own, in which the hosts file is the text given; its exit status. The
// child's events go to standard error when it does not become ready.
int connectThroughHosts(const std::string &hosts, const std::string &address);

}
