// What a newcomer costs a full server, at 50 places and at 4,000. Every
// place is held by a request from 127.0.0.1 that the handler works on (it
// never answers), so that none can be taken by usefulness: a newcomer from
// 127.0.0.1 is refused 503 at once; one from 127.0.0.2, an address that
// holds no place, takes a place of 127.0.0.1's. The newcomers come one at
// a time from the same thread that runs the server's loop (connect, the
// request, the loop until the answer is read): per newcomer, the CPU of
// the server's loop and the wall time. 4,000 places against 50, interleaved pairs, each
// run in a fresh process; the figure to watch is the median ratio, which
// should stay near 1.
//
//     admission_bench [pairs] [newcomers]    (3 and 2,000 by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "bench/support/pairs.h"
#include "event/loop.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "resolver/ranges/ip_address.h"

using namespace Zorvane;

namespace {

constexpr char hold[] = "GET /hold HTTP/1.1\r\nhost: x\r\n\r\n";
constexpr char get11[] = "GET / HTTP/1.1\r\nhost: x\r\n\r\n";

/** holds /hold unanswered; answers anything else at once */
struct Holding : Httpd::Handler
{
    size_t held = 0;
    Httpd::Collector *onFetch(Httpd::Connection *connection, const Httpd::Header &header) override
    {
        if (header.resource().str() != "/hold")
            connection->response(Httpd::Features(header), 200, "text/plain", "ok", 2);
        else ++held;
        return nullptr;
    }
};

/** a connection from the source address to the port; -1 when it fails */
int connectFrom(const char *source, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, source, &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) return close(fd), -1;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) return close(fd), -1;
    return fd;
}

/**
 *  Closed with a reset: no end of either side stays in TIME_WAIT, where
 *  it would lengthen the kernel's search for a free port at every connect
 *  of the runs that follow
 */
void reset(int fd)
{
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    close(fd);
}

double threadCpu()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/**
 *  Newcomers from the source, one at a time until each has an answer
 *  (kept open when `keep`): µs of CPU in the server's loop, and of wall
 *  time, per newcomer. The loop's CPU leaves out the client's own calls.
 */
std::vector<double> newcomers(Event::Loop &loop, uint16_t port, const char *source, int count, bool keep,
                              std::vector<int> &kept)
{
    double inLoop = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const int fd = connectFrom(source, port);
        if (fd < 0) std::exit(1);
        (void)!send(fd, get11, sizeof(get11) - 1, MSG_NOSIGNAL);
        char answer[512];
        while (recv(fd, answer, sizeof(answer), MSG_DONTWAIT) < 0) {
            const double before = threadCpu();
            ev_run(loop.loop(), EVRUN_NOWAIT);
            inLoop += threadCpu() - before;
        }
        keep ? kept.push_back(fd) : reset(fd);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {inLoop * 1e6 / count, wall * 1e6 / count};
}

/** a full server of `places`: a refused newcomer's cost, then an admitted one's */
std::vector<double> measure(int places, int count)
{
    Event::ThreadLoop loop;
    Holding handler;
    Httpd::Server server(&loop, nullptr, &handler, places);
    if (!server.listen(Dns::IpAddress("127.0.0.1"), 0, false)) std::exit(1);
    const uint16_t port = server.port(false);
    std::vector<int> holders, kept;
    for (int i = 0; i < places; ++i) {
        holders.push_back(connectFrom("127.0.0.1", port));
        (void)!send(holders.back(), hold, sizeof(hold) - 1, MSG_NOSIGNAL);
        while (server.connections() < static_cast<uint64_t>(i + 1)) ev_run(loop.loop(), EVRUN_NOWAIT);
    }
    while (handler.held < static_cast<size_t>(places)) ev_run(loop.loop(), EVRUN_NOWAIT);
    std::vector<double> refused = newcomers(loop, port, "127.0.0.1", count, false, kept);
    // by address: each newcomer stays, so that the next one needs a place again (a tenth of them, at most the places)
    const int admitted = std::min(count / 10, places / 2);
    std::vector<double> taken = newcomers(loop, port, "127.0.0.2", admitted, true, kept);
    for (int fd : holders) reset(fd);
    for (int fd : kept) reset(fd);
    return {refused[0], refused[1], taken[0], taken[1]};
}

}

int main(int argc, char **argv)
{
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
    // two descriptors a place, and the newcomers kept
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::printf("admission: %d newcomers at a full server, 4000 places (ours) against 50 (peer)\n", count);
    Bench::runPairs(
        pairs, {"refused loop CPU us", "refused wall us", "taken loop CPU us", "taken wall us"},
        [&] { return Bench::inChild(4, [&] { return measure(4000, count); }); },
        [&] { return Bench::inChild(4, [&] { return measure(50, count); }); });
    return 0;
}
