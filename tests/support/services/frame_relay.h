#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Support {

/**
 *  A TCP relay on 127.0.0.1 between one AMQP client and a broker on
 *  loopback that lets a test change the broker's frames on their way: a
 *  proxy that announces a body larger than it passes on, or that sends a
 *  delivery to another consumer tag. What the client sends passes as it
 *  comes; what the broker sends is cut into whole frames, each handed to
 *  the rewrite (on the relay's thread) before it passes. Serves the first
 *  connection only. Owned by the test; its threads end with it.
 */
class FrameRelay
{
public:
    /** changes a whole frame (header, payload and end octet) in place */
    using Rewrite = std::function<void(std::string &frame)>;

    FrameRelay(uint16_t serverPort, Rewrite rewrite);
    FrameRelay(const FrameRelay &) = delete;
    FrameRelay &operator=(const FrameRelay &) = delete;
    ~FrameRelay();

    /** the big-endian number of size octets at the offset of a frame */
    static uint64_t number(const std::string &frame, size_t at, size_t size);
    static void setNumber(std::string &frame, size_t at, size_t size, uint64_t value);

    /** the port the client connects to */
    uint16_t port() const { return _port; }

    /** the client's connection ended (it closed its side) */
    bool clientGone() const { return _clientGone; }

private:
    Rewrite _rewrite;
    int _listener = -1;
    uint16_t _port = 0;
    std::atomic<int> _client{-1};
    std::atomic<int> _server{-1};
    std::atomic<bool> _closing{false};
    std::atomic<bool> _clientGone{false};
    std::thread _upstream;
    std::thread _downstream;

    // accepts the client, connects to the server, then passes the client's bytes
    void up(uint16_t serverPort);
    // passes the server's bytes, frame by frame through the rewrite
    void down();
};

}
