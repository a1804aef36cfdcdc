// Messages per second and server CPU time per message for a WebSocket echo
// of 1 KiB binary messages: the HTTP server's WebSocket on one loop thread
// against a one-thread Boost.Beast echo (the peer, built when Boost is
// installed), with python3-websockets' own server beside them as a floor.
// Eight client threads, one connection each with eight messages in flight,
// build their frames by hand. Each contender runs in a process of its own,
// started afresh for every measurement; ours and the peer alternate their
// order from pair to pair, the floor runs after them; the load is printed
// beside each pair, then the median ratios and their ranges. Needs Debian's
// python3-websockets. Usage: websocket_bench [pairs] [seconds]
//
// websocket_bench stream [seconds] (20 by default): one client streams
// frames of 20,000 bytes at our echo and reads every echo; the megabytes
// echoed and the server's resident memory before and after.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>

#include "bench/support/loopback.h"
#include "bench/support/pairs.h"
#include "bench/support/server_process.h"
#include "bench/support/stream_client.h"
#include "event/loop.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "httpd/websocket/endpoint.h"
#include "httpd/websocket/websocket.h"
#include "resolver/ranges/ip_address.h"

using namespace Zorvane;

namespace {

constexpr size_t messageSize = 1024;
constexpr int clients = 8;
constexpr int window = 8;
// the echo of a message: a 16-bit length and no mask
constexpr size_t echoSize = 2 + 2 + messageSize;

struct Echo : Httpd::Endpoint, Httpd::Handler
{
    void onMessage(Httpd::WebSocket *socket, const char *data, size_t size) override
    {
        socket->frame(socket->opcode(), data, size, true);
    }
    void onClosed(Httpd::WebSocket *) override {}
    Httpd::Endpoint *onConnect(Httpd::Connection *, const Httpd::Header &) override { return this; }
};

pid_t startOurs(uint16_t port)
{
    Echo echo;
    return Bench::serverProcess(&echo, port);
}

#ifdef BEAST_ECHO
pid_t startBeast(uint16_t port)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::string text = std::to_string(port);
        execl(BEAST_ECHO, "websocket_beast_echo", text.c_str(), nullptr);
        _exit(127);
    }
    Bench::awaitListener(port);
    return pid;
}
#endif

pid_t startPython(uint16_t port)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::string text = std::to_string(port);
        // its complaints about clients that leave without a close frame are not figures
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        execl("/usr/bin/python3", "python3", ECHO_SERVER, text.c_str(), nullptr);
        _exit(127);
    }
    // the interpreter takes a while to start
    for (int attempt = 0; attempt < 5; ++attempt) Bench::awaitListener(port);
    return pid;
}

bool receiveAll(int fd, char *data, size_t size)
{
    while (size > 0) {
        ssize_t got = recv(fd, data, size, 0);
        if (got <= 0) return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

/** asks for the upgrade on the connection and reads the answer; whether it was 101 */
bool upgraded(int fd)
{
    const char upgrade[] = "GET / HTTP/1.1\r\nHost: bench\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string answer;
    char byte;
    sendAll(fd, upgrade, sizeof upgrade - 1);
    while (answer.find("\r\n\r\n") == std::string::npos && recv(fd, &byte, 1, 0) == 1) answer += byte;
    return answer.compare(0, 12, "HTTP/1.1 101") == 0;
}

/** a binary frame with FIN, a 16-bit length and a zero mask */
std::string binaryFrame(size_t size, char fill)
{
    std::string frame(8 + size, fill);
    frame[0] = char(0x82);
    frame[1] = char(0x80 | 126);
    frame[2] = char(size >> 8);
    frame[3] = char(size & 0xff);
    memset(frame.data() + 4, 0, 4);
    return frame;
}

/** one client: upgrades, then keeps the window full until the deadline; the echoes it got */
long client(uint16_t port, std::chrono::steady_clock::time_point deadline)
{
    int fd = Bench::connectTo(port);
    if (fd < 0) return 0;
    long echoes = 0;
    if (upgraded(fd)) {
        const std::string frame = binaryFrame(messageSize, 'm');
        std::vector<char> echo(echoSize);
        bool fine = true;
        for (int i = 0; i < window && fine; ++i) fine = sendAll(fd, frame.data(), frame.size());
        while (fine && std::chrono::steady_clock::now() < deadline) {
            fine = receiveAll(fd, echo.data(), echo.size()) && sendAll(fd, frame.data(), frame.size());
            echoes += fine;
        }
    }
    close(fd);
    return echoes;
}

struct Figure
{
    double rate = 0, cpu = 0;
};

/** a server under test: started in a process of its own on the port, its pid */
using Start = pid_t (*)(uint16_t port);

Figure measure(Start start, int seconds)
{
    uint16_t port = Bench::freePort();
    pid_t pid = start(port);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<long> total{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) threads.emplace_back([&] { total += client(port, deadline); });
    for (auto &thread : threads) thread.join();
    double cpu = Bench::stopAndMeasure(pid, SIGTERM);
    Figure figure;
    figure.rate = double(total) / seconds;
    figure.cpu = total > 0 ? cpu / double(total) : 0;
    return figure;
}

void print(const char *name, const Figure &figure)
{
    printf("%s %.0f msg/s %.1f us CPU/msg", name, figure.rate, figure.cpu * 1e6);
}

/** the medians of our rate over theirs and of their CPU per message over ours (above 1 favours ours) */
struct Comparison
{
    Bench::Ratios rates, costs;

    void add(const Figure &ours, const Figure &theirs)
    {
        rates.add(theirs.rate > 0 ? ours.rate / theirs.rate : 0);
        costs.add(ours.cpu > 0 ? theirs.cpu / ours.cpu : 0);
        printf(", rate ratio %.2f, CPU ratio %.2f", rates.values.back(), costs.values.back());
    }

    void print(const char *against, int pairs) const
    {
        printf("1 KiB echo against %s: messages/s median ratio %.2f (range %.2f-%.2f), CPU per message theirs/ours "
               "median %.2f (range %.2f-%.2f) over %d pairs\n",
               against, rates.median(), rates.lowest(), rates.highest(), costs.median(), costs.lowest(),
               costs.highest(), pairs);
    }
};

/** one client streaming frames of 20,000 bytes at our echo for the seconds, reading every echo */
void stream(double seconds)
{
    constexpr size_t size = 20000;
    const uint16_t port = Bench::freePort();
    const pid_t server = startOurs(port);
    const int fd = Bench::connectTo(port);
    if (!upgraded(fd)) fprintf(stderr, "the upgrade was refused\n");
    const Bench::ServerStream got = Bench::streamThrough(server, fd, binaryFrame(size, 's'), seconds);
    printf("streaming %zu-byte frames on one WebSocket for %.0f s (load %s): %.1f MB echoed, server RSS %.1f -> %.1f "
           "MB\n",
           size, seconds, Bench::loadAverage().c_str(), double(got.received) / 1e6, got.before / 1024.,
           got.after / 1024.);
}

}

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc > 1 && strcmp(argv[1], "stream") == 0) {
        stream(argc > 2 ? atof(argv[2]) : 20.);
        return 0;
    }
    int pairs = argc > 1 ? atoi(argv[1]) : 3;
    int seconds = argc > 2 ? atoi(argv[2]) : 5;
#ifdef BEAST_ECHO
    const Start peer = startBeast;
    const char *peerName = "Boost.Beast";
#else
    // without Boost the floor is all there is to compare with
    const Start peer = startPython;
    const char *peerName = "python3-websockets";
    printf("Boost.Beast echo not built (libboost-dev): python3-websockets alone, a floor, not a peer\n");
#endif
    Comparison againstPeer, againstFloor;
    for (int pair = 0; pair < pairs; ++pair) {
        std::string load = Bench::loadAverage();
        bool oursFirst = pair % 2 == 0;
        Figure first = measure(oursFirst ? startOurs : peer, seconds);
        Figure second = measure(oursFirst ? peer : startOurs, seconds);
        const Figure &ours = oursFirst ? first : second, &theirs = oursFirst ? second : first;
        printf("pair %d (%s first, load %s): ", pair + 1, oursFirst ? "httpd" : peerName, load.c_str());
        print("httpd", ours);
        printf(", ");
        print(peerName, theirs);
        againstPeer.add(ours, theirs);
#ifdef BEAST_ECHO
        Figure floor = measure(startPython, seconds);
        printf("; floor: ");
        print("python3-websockets", floor);
        againstFloor.add(ours, floor);
#endif
        printf("\n");
        fflush(stdout);
    }
    againstPeer.print(peerName, pairs);
#ifdef BEAST_ECHO
    againstFloor.print("python3-websockets (floor)", pairs);
#endif
    return 0;
}
