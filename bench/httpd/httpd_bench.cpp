// Requests per second of the HTTP server on one loop thread against nginx
// with one worker serving a file of the same size, both measured by wrk
// over loopback with keep-alive; and the memory an idle keep-alive
// connection costs the server. Prints figures; needs wrk and nginx.
#include "event/loop.h"
#include "bench/support/loopback.h"
#include "support/resident_memory.h"
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/handler.h"
#include "httpd/header.h"
#include "httpd/server.h"
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    std::string command = std::string("wrk ") + wrkArguments + " http://127.0.0.1:" + std::to_string(port) + "/ 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    char line[512];
    double result = 0;
    while (fgets(line, sizeof(line), pipe))
        if (strncmp(line, "Requests/sec:", 13) == 0) result = atof(line + 13);
    pclose(pipe);
    return result;
}

/** nginx with one worker serving the same body from a file; returns its pid */
pid_t startNginx(const std::string &directory, uint16_t port)
{
    std::ofstream(directory + "/index.html") << body;
    std::ofstream(directory + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << directory << "/nginx.pid;\nerror_log " << directory
        << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
        << " client_body_temp_path " << directory << ";\n proxy_temp_path " << directory << ";\n"
        << " fastcgi_temp_path " << directory << ";\n uwsgi_temp_path " << directory << ";\n"
        << " scgi_temp_path " << directory << ";\n default_type text/plain;\n"
        << " server { listen 127.0.0.1:" << port << "; root " << directory << "; index index.html; }\n}\n";
    return Bench::runNginx(directory, port);
}

}

int main()
{
    signal(SIGPIPE, SIG_IGN);
    Event::ThreadLoop loop;
    SmallHandler handler;
    Httpd::Server server(&loop, nullptr, &handler, 0);
    server.idleTimeout(600.);
    if (!server.listen(Dns::IpAddress("127.0.0.1"), 0, false)) return 1;
    uint16_t port = server.port(false);

    std::atomic<bool> running{true};
    ev_async stop;
    ev_async_init(&stop, [](struct ev_loop *loop, ev_async *, int) { ev_break(loop, EVBREAK_ALL); });
    ev_async_start(loop.loop(), &stop);
    std::thread thread([&] {
        ev_run(loop.loop(), 0);
        running = false;
    });

    // memory of idle keep-alive connections, each after one request
    long before = long(Support::residentKilobytes());
    std::vector<int> idle;
    const char request[] = "GET / HTTP/1.1\r\nhost: bench\r\n\r\n";
    for (int i = 0; i < idleConnections; ++i) {
        int fd = Bench::connectTo(port);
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

    double ours = requestsPerSecond(port);
    char directory[] = "/tmp/httpd-bench-XXXXXX";
    if (!mkdtemp(directory)) return 1;
    uint16_t nginxPort = Bench::freePort();
    pid_t nginx = startNginx(directory, nginxPort);
    double theirs = requestsPerSecond(nginxPort);
    kill(nginx, SIGQUIT);
    waitpid(nginx, nullptr, 0);
    std::string cleanup = std::string("rm -rf ") + directory;
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", directory);

    printf("wrk %s, %zu-byte body: httpd %.0f requests/s, nginx (1 worker) %.0f requests/s, ratio %.2f\n", wrkArguments,
           sizeof(body) - 1, ours, theirs, theirs > 0 ? ours / theirs : 0.);

    ev_async_send(loop.loop(), &stop);
    thread.join();
    ev_async_stop(loop.loop(), &stop);
    (void)running;
    return 0;
}
