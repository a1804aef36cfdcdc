#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Support {

/**
 *  A TCP relay on 127.0.0.1 between one client and a server on loopback,
 *  standing for a server that takes the client's bytes slowly (a broker on
 *  a busy machine taking a publication of megabytes) or, once held, takes
 *  none at all (a broker whose alarm blocks the connection). What the
 *  client sends passes at most bytesPerSecond; what the server sends
 *  passes as it comes. The relay's receive window is small, so that what
 *  it has not passed on waits with the client. Serves the first connection
 *  only. Owned by the test; its threads end with it.
 */
class ThrottledRelay
{
public:
    ThrottledRelay(uint16_t serverPort, size_t bytesPerSecond);
    ThrottledRelay(const ThrottledRelay &) = delete;
    ThrottledRelay &operator=(const ThrottledRelay &) = delete;
    ~ThrottledRelay();

    /** the port the client connects to */
    uint16_t port() const { return _port; }

    /** bytes of the client's passed on to the server so far */
    size_t passed() const { return _passed; }

    /** passes nothing more of the client's: it waits with the client */
    void hold() { _held = true; }

    /** ends both connections, as a server's going does */
    void close();

private:
    static constexpr size_t window = 64 * 1024;

    size_t _rate;
    int _listener = -1;
    uint16_t _port = 0;
    std::atomic<int> _client{-1};
    std::atomic<int> _server{-1};
    std::atomic<size_t> _passed{0};
    std::atomic<bool> _held{false};
    std::atomic<bool> _closing{false};
    std::mutex _closeLock;
    std::thread _upstream;
    std::thread _downstream;

    // accepts the client, connects to the server, then passes the client's bytes at the rate
    void up(uint16_t serverPort);
    // passes the server's bytes once both connections stand
    void down();
};

}
