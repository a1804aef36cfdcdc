#pragma once
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "event/loop.h"
#include "network/buffer.h"
#include "network/tcp_socket.h"

/**
 *  A private loop for one test, run until a condition holds or a time limit
 *  passes; a ticking timer makes sure the condition is looked at even when
 *  nothing happens on the loop.
 */
class LoopRig
{
private:
    Zorvane::Event::ThreadLoop _loop;
    ev_timer _tick;

    static void tick(struct ev_loop *, ev_timer *, int) {}

public:
    LoopRig()
    {
        // a peer that went away must not end the test program
        signal(SIGPIPE, SIG_IGN);
        ev_timer_init(&_tick, tick, 0.01, 0.01);
        ev_timer_start(_loop.loop(), &_tick);
        // the tick alone must not keep the loop running
        ev_unref(_loop.loop());
    }
    ~LoopRig()
    {
        ev_ref(_loop.loop());
        ev_timer_stop(_loop.loop(), &_tick);
    }

    Zorvane::Event::Loop *loop() { return &_loop; }

    /** runs the loop until done() holds; false when the limit passed first */
    bool runUntil(const std::function<bool()> &done, double seconds = 10.)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            ev_ref(_loop.loop());
            ev_run(_loop.loop(), EVRUN_ONCE);
            ev_unref(_loop.loop());
        }
        return true;
    }

    /** runs the loop for the given time */
    void runFor(double seconds)
    {
        runUntil([] { return false; }, seconds);
    }
};

/** a blocking listening descriptor on 127.0.0.1, for peers that run on their own thread */
struct RawListener
{
    int fd;
    uint16_t port;

    explicit RawListener(int backlog = 16)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        ::listen(fd, backlog);
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    RawListener(const RawListener &) = delete;
    ~RawListener() { ::close(fd); }

    int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

/** a raw peer on its own thread: accepts one connection and runs the script on it */
struct RawPeer
{
    RawListener listener;
    uint16_t port = listener.port;
    std::thread thread;

    explicit RawPeer(std::function<void(int)> script)
        : thread([this, script] {
              int fd = listener.accept();
              if (fd < 0) return;
              script(fd);
              ::close(fd);
          })
    {}
    ~RawPeer() { join(); }

    /** waits for the script to end: what it wrote is the test's to read from then on */
    void join()
    {
        if (thread.joinable()) thread.join();
    }
};

/** blocking, for a peer on its own thread: writes all the bytes, unless the connection fails */
inline void sendAll(int fd, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t result = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) return;
        sent += size_t(result);
    }
}

/** reads up to and including the empty line that ends a head; less when the client ended first */
inline std::string readHead(int fd)
{
    std::string head;
    char c;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (::recv(fd, &c, 1, 0) != 1) return head;
        head += c;
    }
    return head;
}

/** reads exactly size bytes (fewer at the end of the stream) */
inline std::string readExactly(int fd, size_t size)
{
    std::string data(size, '\0');
    ssize_t result = ::recv(fd, data.data(), size, MSG_WAITALL);
    data.resize(result > 0 ? size_t(result) : 0);
    return data;
}

/** everything until the client ends the connection */
inline std::string readAll(int fd)
{
    std::string all;
    char buffer[4096];
    ssize_t result;
    while ((result = ::recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, size_t(result));
    return all;
}

/** the number of descriptors the process has open */
inline size_t openDescriptors()
{
    size_t count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

/** a handler that records what it hears, with hooks for what a test does in a report */
struct Recorder : Zorvane::Network::TcpHandler
{
    using Socket = Zorvane::Network::TcpSocket;

    std::vector<std::string> events;
    std::string data;
    bool consume = true;
    std::function<void(Socket *)> connected, closed, lost, secured, writable, failure, timeout, accepting;
    std::function<void(Socket *, Zorvane::Network::Buffer *)> received;

    bool has(const std::string &event) const
    {
        for (auto &e : events)
            if (e == event) return true;
        return false;
    }
    size_t count(const std::string &event) const
    {
        size_t n = 0;
        for (auto &e : events) n += e == event;
        return n;
    }

    void onFailure(Socket *s) override
    {
        events.push_back("failure");
        if (failure) failure(s);
    }
    void onTimeout(Socket *s) override
    {
        events.push_back("timeout");
        if (timeout) timeout(s);
    }
    void onConnected(Socket *s) override
    {
        events.push_back("connected");
        if (connected) connected(s);
    }
    void onClosed(Socket *s) override
    {
        events.push_back("closed");
        if (closed) closed(s);
    }
    void onLost(Socket *s) override
    {
        events.push_back("lost");
        if (lost) lost(s);
    }
    void onSecured(Socket *s) override
    {
        events.push_back("secured");
        if (secured) secured(s);
    }
    void onWritable(Socket *s) override
    {
        events.push_back("writable");
        if (writable) writable(s);
    }
    void onConnect(Socket *s) override
    {
        events.push_back("connect");
        if (accepting) accepting(s);
    }
    void onMoved(Socket *from, Socket *to) override
    {
        events.push_back("moved");
        (void)from;
        (void)to;
    }
    void onData(Socket *s, Zorvane::Network::Buffer *buffer) override
    {
        if (events.empty() || events.back() != "data") events.push_back("data");
        if (received) return received(s, buffer);
        std::string chunk(buffer->size(), '\0');
        buffer->copyto(chunk.data(), 0, 0);
        data += chunk;
        if (consume) buffer->shrink(buffer->size());
    }
};
