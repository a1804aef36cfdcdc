// A metrics listener under a lockout attack: the server takes 50
// connections at once (the services' "max-incoming"), an idle limit of 5 s,
// and answers /metrics as the services do (a head without a length, the
// body, the close). Beside it one host opens a connection five times a
// second and sends a bad request on it, and another opens 3.4 silent
// connections a second; neither ever closes one. A scraper asks for
// /metrics once a second, on a new connection, and waits for the whole
// answer (at most 30 s, counted as 30 s). Per contender: the scraper's
// worst and median wait and the answers it got. Ours against nginx with
// one worker and 51 worker connections (its listener takes one), the same
// timeouts, in interleaved pairs, each started afresh.
//
// Other attacks (the shape, third argument): 50 tricklers hold every place
// and send a byte now and then, and reconnect when closed: "body", a GET
// with a length of 1,000,000 and a body byte every 4 s; "chunked", a GET
// with a chunked body and a 1-byte chunk every 2 s; "post", a POST body as
// "body"; "head", a header byte every 2 s. Tricklers that go just fast
// enough to look alive: "rates", a head whose header lines come at 50 to
// 400 bytes a second (spread over the 50); "pipelined", requests for a
// missing page sent ahead without end on a kept-alive connection, the
// answers read at about 200 bytes a second, below the minimum rate;
// "websocket", an upgrade (ours accepts it, nginx has no endpoint and
// answers 404), then silence (ours with a quiet limit of 5 s); "leaver", a
// request whose answer the server holds for 30 s (ours; nginx answers
// 404 at once) with two requests sent behind it, the client gone after
// 1 s, back after 2.
//
//     lockout_bench [pairs] [seconds] [shape]    (3, 30 and "bad" by default)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/support/loopback.h"
#include "bench/support/pairs.h"
#include "event/loop.h"
#include "event/timer_watcher.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "httpd/websocket/endpoint.h"
#include "resolver/ranges/ip_address.h"

using namespace Zorvane;

namespace {

constexpr int maxIncoming = 50;
constexpr double idleLimit = 5.;
constexpr double badRequestsPerSecond = 5.;
constexpr double silentPerSecond = 3.4;
constexpr double scrapeInterval = 1.;
constexpr double longestWait = 30.;
constexpr int tickMilliseconds = 5;
constexpr char metrics[] = "# TYPE fennic_consumed counter\nfennic_consumed 0\n";
constexpr char badRequest[] = "BAD / HTTP/1.1\r\n\r\n";
constexpr char scrape[] = "GET /metrics HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";

/** what a trickler does every interval */
enum class Kind {
    piece,     // sends its piece
    rates,     // sends a header line, longer the later the trickler: 50 to 400 bytes a second
    pipelined, // sends requests ahead and reads a little of the answers
    silent,    // nothing after its start
    leaver     // leaves half an interval after its start, comes back at the next
};

/** a trickling attack: what each connection sends first, then what it does every interval */
struct Trickle
{
    const char *name;
    const char *start;
    const char *piece;
    double interval;
    Kind kind;
};

constexpr char missing[] = "GET /missing HTTP/1.1\r\nhost: x\r\n\r\n";

constexpr Trickle trickles[] = {
    {"body", "GET /metrics HTTP/1.1\r\nhost: x\r\ncontent-length: 1000000\r\n\r\n", "b", 4., Kind::piece},
    {"chunked", "GET /metrics HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n", "1\r\nc\r\n", 2.,
     Kind::piece},
    {"post", "POST /metrics HTTP/1.1\r\nhost: x\r\ncontent-length: 1000000\r\n\r\n", "p", 4., Kind::piece},
    {"head", "GET /metrics HTTP/1.1\r\nhost: x\r\nx-a: ", "a", 2., Kind::piece},
    {"rates", "GET /metrics HTTP/1.1\r\nhost: x\r\n", nullptr, 0.1, Kind::rates},
    {"pipelined", "", missing, 0.1, Kind::pipelined},
    {"websocket",
     "GET /chat HTTP/1.1\r\nhost: x\r\nupgrade: websocket\r\nconnection: upgrade\r\n"
     "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: 13\r\n\r\n",
     nullptr, 1., Kind::silent},
    {"leaver",
     "GET /pending HTTP/1.1\r\nhost: x\r\n\r\nGET /metrics HTTP/1.1\r\nhost: x\r\n\r\n"
     "GET /metrics HTTP/1.1\r\nhost: x\r\n\r\n",
     nullptr, 2., Kind::leaver},
};

/** header line bytes per interval of the "rates" tricklers: 5 to 40 every 0.1 s */
constexpr size_t shortestLine = 5, longestLine = 40;

/**
 *  Requests a "pipelined" trickler sends ahead every interval, and the
 *  answer bytes it reads: 200 a second, below the minimum rate (a client
 *  that takes its answers at that rate or above keeps its place)
 */
constexpr int requestsAhead = 10;
constexpr size_t answerBytes = 20;

/** how long ours holds the answer to /pending */
constexpr double pendingSeconds = 30.;

/** the trickling connections: every place held, each reconnected when the server closed it */
struct Tricklers
{
    const Trickle *shape;
    uint16_t port;
    std::vector<int> fds;
    std::vector<double> next;
    /** what a trickler has still to send of what it meant to: requests are never cut */
    std::vector<std::string> unsent = std::vector<std::string>(fds.size());
    size_t closed = 0;

    void open(size_t i, double now)
    {
        fds[i] = Bench::connectTo(port);
        unsent[i].clear();
        if (fds[i] >= 0) (void)!send(fds[i], shape->start, strlen(shape->start), MSG_NOSIGNAL | MSG_DONTWAIT);
        // spread over the interval, so that the bytes come steadily
        next[i] = now + shape->interval * double(i % maxIncoming) / maxIncoming;
    }

    /** sends the bytes after what waits still; false when the server ended the connection */
    bool offer(size_t i, const std::string &bytes)
    {
        unsent[i] += bytes;
        const ssize_t sent = send(fds[i], unsent[i].data(), unsent[i].size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        unsent[i].erase(0, static_cast<size_t>(sent));
        return true;
    }

    /** what the trickler does at its turn; false when the server ended the connection */
    bool act(size_t i)
    {
        char sink[4096];
        const size_t reading = shape->kind == Kind::pipelined ? answerBytes : sizeof(sink);
        const ssize_t got = recv(fds[i], sink, reading, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        switch (shape->kind) {
        case Kind::piece: return offer(i, shape->piece);
        case Kind::rates: {
            const size_t line = shortestLine + (longestLine - shortestLine) * i / (fds.size() - 1);
            return offer(i, "x:" + std::string(line - 4, 'a') + "\r\n");
        }
        case Kind::pipelined: {
            std::string requests;
            for (int r = 0; r < requestsAhead; ++r) requests += shape->piece;
            // nothing more is sent while the last batch waits
            return unsent[i].empty() ? offer(i, requests) : offer(i, "");
        }
        default: return true;
        }
    }

    void step(double now)
    {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (now < next[i]) continue;
            if (shape->kind == Kind::leaver) {
                // away for the second half of each interval
                next[i] += shape->interval / 2;
                if (fds[i] >= 0) {
                    close(fds[i]);
                    fds[i] = -1;
                } else {
                    open(i, now);
                    next[i] = now + shape->interval / 2;
                }
                continue;
            }
            next[i] += shape->interval;
            if (fds[i] >= 0 && act(i)) continue;
            ++closed;
            if (fds[i] >= 0) close(fds[i]);
            open(i, now);
        }
    }
};

const Trickle *shape = nullptr;

/** an endpoint that takes every message and says nothing */
struct SilentEndpoint : Httpd::Endpoint
{
    void onClosed(Httpd::WebSocket *) override {}
};

/** answers /pending requests once they are pendingSeconds old; looks once a second */
struct PendingAnswers : Event::TimerHandler
{
    struct Held
    {
        Httpd::Connection *connection;
        Httpd::Features features;
        double since;
    };
    std::vector<Held> held;
    Event::Loop *loop = nullptr;
    Event::TimerWatcher timer{this, 1.};

    void hold(Httpd::Connection *connection, const Httpd::Header &header)
    {
        held.push_back({connection, Httpd::Features(header), ev_now(loop->loop())});
        if (!timer.running()) timer.start(loop->loop());
    }

    void onExpired() override
    {
        const double now = ev_now(loop->loop());
        while (!held.empty() && now - held.front().since >= pendingSeconds) {
            const Held due = held.front();
            held.erase(held.begin());
            due.connection->response(due.features, 204);
        }
        if (!held.empty()) timer.start(loop->loop());
    }
};

/** answers /metrics as the services' web servers do; holds /pending; upgrades /chat */
struct MetricsHandler : Httpd::Handler
{
    SilentEndpoint endpoint;
    PendingAnswers pending;

    Httpd::Endpoint *onConnect(Httpd::Connection *, const Httpd::Header &) override { return &endpoint; }

    Httpd::Collector *onFetch(Httpd::Connection *connection, const Httpd::Header &header) override
    {
        const Httpd::Features features(header);
        if (header.resource().path() == "/pending") {
            pending.hold(connection, header);
            return nullptr;
        }
        if (header.resource().path() != "/metrics") {
            connection->response(features, 404);
            return nullptr;
        }
        connection->result(features, 200);
        connection->header("cache-control: no-cache", 23);
        connection->header("content-type: text/plain", 24);
        connection->buffer("\r\n", 2);
        connection->flush();
        connection->write(metrics, sizeof(metrics) - 1);
        connection->close();
        return nullptr;
    }
};

pid_t startOurs(uint16_t port)
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        MetricsHandler handler;
        Event::ThreadLoop loop;
        handler.pending.loop = &loop;
        Httpd::Server server(&loop, nullptr, &handler, maxIncoming);
        server.idleTimeout(idleLimit);
        // silent WebSockets give way after as long as the idle limit, not the default minute
        server.websocketQuietTimeout(idleLimit);
        if (!server.listen(Dns::IpAddress("127.0.0.1"), port, false)) _exit(1);
        ev_run(loop.loop(), 0);
        _exit(0);
    }
    Bench::awaitListener(port);
    return pid;
}

pid_t startNginx(const std::string &directory, uint16_t port)
{
    std::ofstream(directory + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << directory << "/nginx.pid;\nerror_log " << directory
        << "/error.log crit;\nevents { worker_connections " << maxIncoming + 1 << "; }\nhttp {\n access_log off;\n"
        << " client_header_timeout 5s;\n client_body_timeout 5s;\n keepalive_timeout 5s;\n"
        << " client_body_temp_path " << directory << ";\n proxy_temp_path " << directory << ";\n"
        << " fastcgi_temp_path " << directory << ";\n uwsgi_temp_path " << directory << ";\n"
        << " scgi_temp_path " << directory << ";\n"
        << " server { listen 127.0.0.1:" << port << ";\n  location /metrics { default_type text/plain; return 200 \""
        << "# TYPE fennic_consumed counter\\nfennic_consumed 0\\n\"; }\n }\n}\n";
    return Bench::runNginx(directory, port);
}

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/** one scrape: the connection, when it began, what came back */
struct Scrape
{
    int fd = -1;
    std::chrono::steady_clock::time_point start;
    std::string answer;
};

/** the attack and the scraper against the port for the seconds: worst wait, median wait, answers */
std::vector<double> measure(uint16_t port, double seconds)
{
    std::vector<int> attackers;
    std::vector<double> waits;
    double answered = 0;
    std::map<std::string, int> others;
    Scrape current;
    const auto begin = std::chrono::steady_clock::now();
    double nextBad = 0, nextSilent = 0, nextScrape = 0;
    Tricklers tricklers{shape, port, std::vector<int>(shape ? maxIncoming : 0, -1),
                        std::vector<double>(shape ? maxIncoming : 0, 0.)};
    for (size_t i = 0; i < tricklers.fds.size(); ++i) tricklers.open(i, 0.);
    // the first scrape comes once the tricklers hold every place
    if (shape) nextScrape = 1.;
    auto finish = [&](bool whole) {
        waits.push_back(whole ? since(current.start) : longestWait);
        if (whole && current.answer.rfind("HTTP/1.1 200", 0) == 0) ++answered;
        // what came instead, by its status line (a close without an answer: nothing)
        else if (whole) others[current.answer.substr(0, std::min(current.answer.find('\r'), size_t(40)))]++;
        close(current.fd);
        current.fd = -1;
    };
    while (since(begin) < seconds || current.fd >= 0) {
        const double now = since(begin);
        if (shape && now < seconds) tricklers.step(now);
        if (!shape && now < seconds && now >= nextBad) {
            nextBad += 1. / badRequestsPerSecond;
            const int fd = Bench::connectTo(port);
            if (fd >= 0) {
                (void)!send(fd, badRequest, sizeof(badRequest) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                attackers.push_back(fd);
            }
        }
        if (!shape && now < seconds && now >= nextSilent) {
            nextSilent += 1. / silentPerSecond;
            const int fd = Bench::connectTo(port);
            if (fd >= 0) attackers.push_back(fd);
        }
        if (now < seconds && now >= nextScrape && current.fd < 0) {
            nextScrape = now + scrapeInterval;
            current = Scrape{Bench::connectTo(port), std::chrono::steady_clock::now(), ""};
            if (current.fd >= 0) (void)!send(current.fd, scrape, sizeof(scrape) - 1, MSG_NOSIGNAL);
            else finish(false);
        }
        if (current.fd < 0) {
            usleep(tickMilliseconds * 1000);
            continue;
        }
        pollfd wanted{current.fd, POLLIN, 0};
        if (poll(&wanted, 1, tickMilliseconds) <= 0) {
            if (since(current.start) >= longestWait) finish(false);
            continue;
        }
        char chunk[4096];
        const ssize_t got = recv(current.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (got > 0) current.answer.append(chunk, static_cast<size_t>(got));
        else if (got == 0 || (errno != EAGAIN && errno != EINTR)) finish(true);
    }
    for (int fd : attackers) close(fd);
    for (int fd : tricklers.fds)
        if (fd >= 0) close(fd);
    std::sort(waits.begin(), waits.end());
    std::printf("  %zu scrapes, %zu attacking connections, %zu tricklers closed, waits (s):", waits.size(),
                attackers.size() + tricklers.fds.size(), tricklers.closed);
    for (double wait : waits) std::printf(" %.2f", wait);
    std::printf("\n");
    if (!others.empty()) {
        std::printf("  answers other than 200:");
        for (const auto &[line, count] : others) std::printf(" \"%s\" %d", line.c_str(), count);
        std::printf("\n");
    }
    if (waits.empty()) return {longestWait, longestWait, 0};
    return {waits.back(), Bench::median(waits), answered};
}

std::vector<double> run(bool ours, double seconds)
{
    const uint16_t port = Bench::freePort();
    char pattern[] = "/tmp/lockout-bench-XXXXXX";
    const std::string directory = mkdtemp(pattern);
    const pid_t pid = ours ? startOurs(port) : startNginx(directory, port);
    std::printf(" %s:\n", ours ? "ours" : "nginx");
    std::vector<double> figures = measure(port, seconds);
    Bench::stopAndMeasure(pid, SIGTERM);
    (void)!system(("rm -rf " + directory).c_str());
    return figures;
}

}

int main(int argc, char **argv)
{
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 3;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 30.;
    const std::string name = argc > 3 ? argv[3] : "bad";
    for (const Trickle &trickle : trickles)
        if (name == trickle.name) shape = &trickle;
    if (!shape && name != "bad") {
        std::fprintf(stderr, "shapes: bad body chunked post head rates pipelined websocket leaver\n");
        return 2;
    }
    // the attackers' connections stay open for the whole run
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (shape)
        std::printf("lockout: %d slots, idle limit %.0f s, %d tricklers (%s: a piece every %.0f s), a scrape a "
                    "second for %.0f s\n",
                    maxIncoming, idleLimit, maxIncoming, shape->name, shape->interval, seconds);
    else
        std::printf("lockout: %d slots, idle limit %.0f s, %.1f bad requests/s, %.1f silent connections/s, a scrape a "
                    "second for %.0f s\n",
                    maxIncoming, idleLimit, badRequestsPerSecond, silentPerSecond, seconds);
    Bench::runPairs(
        pairs, {"worst wait s", "median wait s", "answers 200"}, [&] { return run(true, seconds); },
        [&] { return run(false, seconds); });
    return 0;
}
