// Requests per second of the HTTP server on one loop thread against nginx
// with one worker answering the same body from memory (return 200), both
// measured by wrk over loopback with keep-alive, in interleaved pairs of
// alternating order, each server started fresh in a process of its own;
// and the memory an idle keep-alive connection costs the server. Prints
// figures; needs wrk and nginx. The pipeline mode measures one connection
// that pipelines requests of 1,000 bytes and reads every answer: answers
// per second and the server's resident memory before and after.
//
//     httpd_bench [pairs]               (5 by default)
//     httpd_bench pipeline [seconds]    (20 by default)
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/loopback.h"
#include "bench/support/pairs.h"
#include "bench/support/process.h"
#include "bench/support/server_process.h"
#include "bench/support/stream_client.h"
#include "bench/support/wrk.h"
#include "event/loop.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "support/fixtures/resident_memory.h"

using namespace Zorvane;

namespace {

constexpr char body[] = "hello, world\n";
constexpr int idleConnections = 2000;
constexpr const char *wrkArguments = "-t2 -c64 -d5s";

struct SmallHandler : Httpd::Handler
{
    Httpd::Collector *onFetch(Httpd::Connection *connection, const Httpd::Header &header) override
    {
        connection->response(Httpd::Features(header), 200, "text/plain", body, sizeof(body) - 1);
        return nullptr;
    }
};

/** wrk's requests per second against the URL, 0 when wrk could not run */
double requestsPerSecond(uint16_t port)
{
    return Bench::wrkRequestsPerSecond(std::string(wrkArguments) + " http://127.0.0.1:" + std::to_string(port) + "/");
}

/** nginx with one worker answering the same body from memory; returns its pid */
pid_t startNginx(const std::string &directory, uint16_t port)
{
    std::ofstream(directory + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << directory << "/nginx.pid;\nerror_log " << directory
        << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
        << " client_body_temp_path " << directory << ";\n proxy_temp_path " << directory << ";\n"
        << " fastcgi_temp_path " << directory << ";\n uwsgi_temp_path " << directory << ";\n"
        << " scgi_temp_path " << directory << ";\n default_type text/plain;\n"
        << " server { listen 127.0.0.1:" << port << "; location / { return 200 \"hello, world\\n\"; } }\n}\n";
    return Bench::runNginx(directory, port);
}

/** our server on a loop thread of this process, until destroyed */
class OurServer
{
public:
    OurServer() : _server(&_loop, nullptr, &_handler, 0)
    {
        _server.idleTimeout(600.);
        if (!_server.listen(Dns::IpAddress("127.0.0.1"), 0, false)) std::exit(1);
        ev_async_init(&_stop, [](struct ev_loop *loop, ev_async *, int) { ev_break(loop, EVBREAK_ALL); });
        ev_async_start(_loop.loop(), &_stop);
        _thread = std::thread([this] { ev_run(_loop.loop(), 0); });
    }
    OurServer(const OurServer &) = delete;
    OurServer &operator=(const OurServer &) = delete;
    ~OurServer()
    {
        ev_async_send(_loop.loop(), &_stop);
        _thread.join();
        ev_async_stop(_loop.loop(), &_stop);
    }

    uint16_t port() { return _server.port(false); }

private:
    Event::ThreadLoop _loop;
    SmallHandler _handler;
    Httpd::Server _server;
    ev_async _stop;
    std::thread _thread;
};

/** the server's memory per idle keep-alive connection, each after one request */
void idleMemory()
{
    OurServer server;
    long before = long(Support::residentKilobytes());
    std::vector<int> idle;
    const char request[] = "GET / HTTP/1.1\r\nhost: bench\r\n\r\n";
    for (int i = 0; i < idleConnections; ++i) {
        int fd = Bench::connectTo(server.port());
        if (fd < 0) break;
        send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL);
        char answer[512];
        recv(fd, answer, sizeof(answer), 0);
        idle.push_back(fd);
    }
    long after = long(Support::residentKilobytes());
    printf("idle keep-alive connections: %zu, server memory %.0f bytes each\n", idle.size(),
           idle.empty() ? 0. : (after - before) * 1024. / idle.size());
    for (int fd : idle) close(fd);
}

/** requests per second of our server, started fresh in a process of its own */
std::vector<double> ours()
{
    return Bench::inChild(1, [] {
        OurServer server;
        return std::vector<double>{requestsPerSecond(server.port())};
    });
}

/** requests per second of a freshly started nginx */
std::vector<double> theirs()
{
    char directory[] = "/tmp/httpd-bench-XXXXXX";
    if (!mkdtemp(directory)) std::exit(1);
    uint16_t port = Bench::freePort();
    pid_t nginx = startNginx(directory, port);
    double rate = requestsPerSecond(port);
    kill(nginx, SIGQUIT);
    waitpid(nginx, nullptr, 0);
    std::string cleanup = std::string("rm -rf ") + directory;
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", directory);
    return {rate};
}

/** one connection pipelining requests of 1,000 bytes for the seconds, reading every answer */
void pipeline(double seconds)
{
    SmallHandler handler;
    const uint16_t port = Bench::freePort();
    const pid_t server = Bench::serverProcess(&handler, port);
    const std::string request =
        "GET / HTTP/1.1\r\nhost: bench\r\nx-padding: " + std::string(1000 - 44, 'p') + "\r\n\r\n";
    // one answer's size: they are all alike
    size_t answer = 0;
    {
        const int fd = Bench::connectTo(port);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char text[1024];
        const ssize_t got = recv(fd, text, sizeof(text), 0);
        answer = got > 0 ? size_t(got) : 0;
        close(fd);
    }
    const Bench::ServerStream got = Bench::streamThrough(server, Bench::connectTo(port), request, seconds);
    printf("pipelining %zu-byte requests on one connection for %.0f s (load %s): %.0f answers/s, server RSS %.1f -> "
           "%.1f MB\n",
           request.size(), seconds, Bench::loadAverage().c_str(), answer ? double(got.received / answer) / seconds : 0.,
           got.before / 1024., got.after / 1024.);
}

}

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc > 1 && strcmp(argv[1], "pipeline") == 0) {
        pipeline(argc > 2 ? atof(argv[2]) : 20.);
        return 0;
    }
    const int pairs = argc > 1 ? atoi(argv[1]) : 5;
    if (pairs < 1) {
        fprintf(stderr, "usage: httpd_bench [pairs]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    idleMemory();
    printf("wrk %s, %zu-byte body from memory: httpd against nginx (1 worker, return 200), %d pairs\n", wrkArguments,
           sizeof(body) - 1, pairs);
    Bench::runPairs(pairs, {"requests/s"}, ours, theirs);
    return 0;
}
