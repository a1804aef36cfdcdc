// Keep-alive POSTs of 1 KiB per second over 64 connections to nginx on
// loopback: the client context (per-host and total limit 64, pooling on)
// and libcurl's multi interface, in interleaved pairs of alternating order,
// each client in a forked process of its own, with the CPU time (user +
// system) each client and the server spent per request; the server bounds
// both rates, so CPU per request is the comparison. Then the memory one
// idle pooled connection costs the context. Prints figures; needs nginx.
//
//     browse_bench [seconds] [pairs]      (3 s, 5 pairs by default)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/loopback.h"
#include "bench/support/pairs.h"
#include "bench/support/process.h"
#include "browse/client/context.h"
#include "browse/client/handler.h"
#include "browse/client/stats.h"
#include "browse/connection/connection.h"
#include "browse/connection/header.h"
#include "browse/url/url.h"
#include "event/loop.h"
#include "resolver/jobs/resolver.h"
#include "support/fixtures/resident_memory.h"

using namespace Zorvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t connections = 64;
constexpr size_t bodySize = 1024;
constexpr double warmup = 0.5;
constexpr size_t idleConnections = 1000;
constexpr char contentType[] = "application/octet-stream";

const std::string body(bodySize, 'x');

/** user + system seconds of this process */
double cpuSelf()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/** user + system seconds of a process and its children (nginx's master and workers) */
double cpuOf(pid_t pid)
{
    double seconds = 0;
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child;
    while (children >> child) seconds += cpuOf(child);
    return seconds + Bench::processCpuSeconds(pid);
}

/** nginx with one worker answering every request with a small fixed body; returns its pid */
pid_t startNginx(const std::string &directory, uint16_t port)
{
    std::ofstream(directory + "/nginx.conf")
        << "worker_processes 1;\nworker_rlimit_nofile 8192;\ndaemon off;\npid " << directory
        << "/nginx.pid;\nerror_log " << directory << "/error.log;\nevents { worker_connections 4096; }\nhttp {\n"
        << " access_log off;\n keepalive_timeout 600;\n keepalive_requests 100000000;\n"
        << " client_body_buffer_size 16k;\n client_body_temp_path " << directory << ";\n proxy_temp_path " << directory
        << ";\n fastcgi_temp_path " << directory << ";\n uwsgi_temp_path " << directory << ";\n scgi_temp_path "
        << directory << ";\n default_type text/plain;\n server { listen 127.0.0.1:" << port
        << " backlog=4096; location / { return 200 \"ok\"; } }\n}\n";
    return Bench::runNginx(directory, port);
}

/** what one client did in the measured window */
struct Result
{
    double seconds = 0;
    size_t requests = 0;
    size_t failures = 0;
    double clientCpu = 0;
    double serverCpu = 0;

    double rate() const { return seconds > 0 ? double(requests) / seconds : 0; }
    double clientMicroseconds() const { return requests ? clientCpu * 1e6 / double(requests) : 0; }
    double serverMicroseconds() const { return requests ? serverCpu * 1e6 / double(requests) : 0; }
};

/** marks the start of the measured window after the warm-up and takes the figures at its end */
struct Window
{
    pid_t server;
    double duration;
    Clock::time_point begun = Clock::now();
    bool measuring = false;
    Clock::time_point start;
    size_t requests = 0;
    double client = 0, serverCpu = 0;
    Result result;

    Window(pid_t pid, double seconds) : server(pid), duration(seconds) {}

    /** called as requests complete; false once the window is over */
    bool tick(size_t completed)
    {
        auto now = Clock::now();
        if (!measuring) {
            if (std::chrono::duration<double>(now - begun).count() < warmup) return true;
            measuring = true;
            start = now;
            requests = completed;
            client = cpuSelf();
            serverCpu = cpuOf(server);
            return true;
        }
        double elapsed = std::chrono::duration<double>(now - start).count();
        if (elapsed < duration) return true;
        if (result.seconds == 0) {
            result.seconds = elapsed;
            result.requests = completed - requests;
            result.clientCpu = cpuSelf() - client;
            result.serverCpu = cpuOf(server) - serverCpu;
        }
        return false;
    }
};

/** runs the loop for a while, so that connections closing after their context is gone can end */
void drain(Event::Loop &loop, double seconds)
{
    ev_timer timer;
    ev_timer_init(
        &timer, [](struct ev_loop *loop, ev_timer *, int) { ev_break(loop, EVBREAK_ALL); }, seconds, 0.);
    ev_timer_start(loop.loop(), &timer);
    ev_run(loop.loop(), 0);
    ev_timer_stop(loop.loop(), &timer);
}

// ---- the client context ----

struct Run;

/** one of the 64 request loops: posts, and on completion asks for the next request */
struct Poster : Browse::Handler
{
    Run *run = nullptr;

    void onFailed(const char *text) override;
    void onExpired(Browse::Connection *) override { onFailed("expired"); }
    void onAvailable(Browse::Connection *connection) override
    {
        static const std::string length = std::to_string(bodySize);
        static constexpr char type[] = "Content-Type", size[] = "Content-Length";
        connection->request("POST", "/", 1);
        connection->header(type, sizeof type - 1, contentType, sizeof contentType - 1);
        connection->header(size, sizeof size - 1, length.data(), length.size());
        connection->emptyline();
        connection->write(body.data(), body.size());
    }
    void onHeader(Browse::Connection *, const Browse::Header &header) override;
    void onReceived(Browse::Connection *, const char *, size_t) override {}
    void onCompleted(Browse::Connection *) override;
    void onError(Browse::Connection *, const char *text) override { onFailed(text); }
    void onLost(Browse::Connection *) override { onFailed("lost"); }
    void onClosed(Browse::Connection *) override { onFailed("closed"); }
};

struct Run
{
    Event::Loop *loop;
    Browse::Context *context;
    Browse::Url url;
    Window window;
    size_t completed = 0;
    size_t failures = 0;
    size_t active = 0;
    bool running = true;

    Run(Event::Loop *l, Browse::Context *c, const std::string &text, pid_t server, double seconds)
        : loop(l), context(c), url(text), window(server, seconds)
    {}

    void next(Poster *poster)
    {
        if (running && !(running = window.tick(completed))) {
            // the window is over: the loops end as their requests do
        }
        if (running) {
            context->connect(url, poster);
            return;
        }
        if (--active == 0) ev_break(loop->loop(), EVBREAK_ALL);
    }
};

void Poster::onFailed(const char *text)
{
    if (run->failures++ == 0) fprintf(stderr, "context: %s after %zu requests\n", text, run->completed);
    run->next(this);
}

void Poster::onHeader(Browse::Connection *, const Browse::Header &header)
{
    if (header.code() != 200) ++run->failures;
}

void Poster::onCompleted(Browse::Connection *)
{
    ++run->completed;
    run->next(this);
}

Result ours(uint16_t port, pid_t server, double seconds)
{
    Event::ThreadLoop loop;
    Dns::Resolver resolver(&loop, true);
    auto context = std::make_unique<Browse::Context>(&loop, DNS::Ip("0.0.0.0"), resolver);
    context->perhost(connections);
    context->maximum(connections);
    context->idletime(60.);
    Run run(&loop, context.get(), "http://127.0.0.1:" + std::to_string(port) + "/", server, seconds);
    std::vector<Poster> posters(connections);
    for (auto &poster : posters) {
        poster.run = &run;
        ++run.active;
        context->connect(run.url, &poster);
    }
    ev_run(loop.loop(), 0);
    context.reset();
    drain(loop, 0.2);
    run.window.result.failures = run.failures;
    return run.window.result;
}

/** RSS per idle pooled connection: many requests at once, then all of them pooled */
double idleMemory(uint16_t port, size_t &pooled)
{
    struct Getter : Browse::Handler
    {
        size_t *done = nullptr;
        Event::Loop *loop = nullptr;
        size_t total = 0;
        void finish()
        {
            if (++*done == total) ev_break(loop->loop(), EVBREAK_ALL);
        }
        void onFailed(const char *) override { finish(); }
        void onExpired(Browse::Connection *) override { finish(); }
        void onAvailable(Browse::Connection *connection) override
        {
            connection->request("GET", "/", 1);
            connection->emptyline();
        }
        void onHeader(Browse::Connection *, const Browse::Header &) override {}
        void onReceived(Browse::Connection *, const char *, size_t) override {}
        void onCompleted(Browse::Connection *) override { finish(); }
        void onLost(Browse::Connection *) override { finish(); }
        void onClosed(Browse::Connection *) override { finish(); }
    };
    Event::ThreadLoop loop;
    Dns::Resolver resolver(&loop, true);
    auto owned = std::make_unique<Browse::Context>(&loop, DNS::Ip("0.0.0.0"), resolver);
    Browse::Context &context = *owned;
    context.perhost(idleConnections);
    context.maximum(idleConnections);
    context.idletime(600.);
    Browse::Url url("http://127.0.0.1:" + std::to_string(port) + "/");

    // one connection first, so that what every context makes once is not counted
    size_t done = 0;
    std::vector<Getter> getters(idleConnections);
    getters[0].done = &done, getters[0].loop = &loop, getters[0].total = 1;
    context.connect(url, &getters[0]);
    ev_run(loop.loop(), 0);
    long before = long(Support::residentKilobytes());
    done = 0;
    for (auto &getter : getters) {
        getter.done = &done, getter.loop = &loop, getter.total = idleConnections;
        context.connect(url, &getter);
    }
    ev_run(loop.loop(), 0);
    long after = long(Support::residentKilobytes());
    pooled = 0;
    context.stats([&pooled](const Browse::Stats &stats) { pooled += stats.idle(); });
    owned.reset();
    drain(loop, 0.5);
    return pooled > 1 ? double(after - before) * 1024. / double(pooled - 1) : 0.;
}

// ---- libcurl ----

size_t discard(char *, size_t size, size_t count, void *) { return size * count; }

Result theirs(uint16_t port, pid_t server, double seconds)
{
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    CURLM *multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(connections));
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(connections));
    curl_slist *headers = nullptr;
    headers = curl_slist_append(headers, "Expect:");
    headers = curl_slist_append(headers, (std::string("Content-Type: ") + contentType).c_str());
    std::vector<CURL *> easies;
    for (size_t i = 0; i < connections; ++i) {
        CURL *easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        curl_multi_add_handle(multi, easy);
        easies.push_back(easy);
    }
    Window window(server, seconds);
    size_t completed = 0, failures = 0, active = connections;
    bool running = true;
    while (active > 0) {
        int still = 0;
        curl_multi_perform(multi, &still);
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL *easy = message->easy_handle;
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            if (message->data.result != CURLE_OK || code != 200) {
                if (failures++ == 0) fprintf(stderr, "libcurl: %s\n", curl_easy_strerror(message->data.result));
            } else {
                ++completed;
            }
            curl_multi_remove_handle(multi, easy);
            if (running) running = window.tick(completed);
            if (running) curl_multi_add_handle(multi, easy);
            else --active;
        }
        if (active > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    for (CURL *easy : easies) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_multi_cleanup(multi);
    window.result.failures = failures;
    return window.result;
}

void print(const char *name, const Result &result)
{
    printf("%-8s %9.0f requests/s  client CPU %6.2f us/request  server CPU %6.2f us/request  (%zu requests, %zu "
           "failures)\n",
           name, result.rate(), result.clientMicroseconds(), result.serverMicroseconds(), result.requests,
           result.failures);
}

/** a client's rate, its CPU and the server's per request, measured in a process of its own */
std::vector<double> measured(const char *name, Result (*client)(uint16_t, pid_t, double), uint16_t port, pid_t server,
                             double seconds)
{
    return Bench::inChild(3, [=] {
        Result result = client(port, server, seconds);
        print(name, result);
        return std::vector<double>{result.rate(), result.clientMicroseconds(), result.serverMicroseconds()};
    });
}

}

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 3.;
    int pairs = argc > 2 ? atoi(argv[2]) : 5;
    if (seconds <= 0 || pairs < 1) {
        fprintf(stderr, "usage: browse_bench [seconds] [pairs]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    char directory[] = "/tmp/browse-bench-XXXXXX";
    if (!mkdtemp(directory)) return 1;
    uint16_t port = Bench::freePort();
    pid_t nginx = startNginx(directory, port);

    printf("keep-alive POSTs of %zu bytes over %zu connections to nginx (1 worker) on loopback, %.1f s each, "
           "%d pairs, each client in a process of its own\n",
           bodySize, connections, seconds, pairs);
    Bench::runPairs(
        pairs, {"requests/s", "client CPU us/request", "server CPU us/request"},
        [&] { return measured("context", ours, port, nginx, seconds); },
        [&] { return measured("libcurl", theirs, port, nginx, seconds); });

    Bench::inChild(0, [&] {
        size_t pooled = 0;
        double bytes = idleMemory(port, pooled);
        printf("idle pooled connections: %zu, client memory %.0f bytes each\n", pooled, bytes);
        return std::vector<double>{};
    });

    kill(nginx, SIGQUIT);
    waitpid(nginx, nullptr, 0);
    std::string cleanup = std::string("rm -rf ") + directory;
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", directory);
    curl_global_cleanup();
    return 0;
}
