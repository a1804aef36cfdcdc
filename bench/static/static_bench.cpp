// Requests per second for static files of 1 KiB and 1 MiB over keep-alive,
// wrk with four threads and 64 connections, its own CPU shown beside: the
// HTTP server on one loop thread (files served from the loop once described)
// against nginx with one worker, open_file_cache and sendfile, serving the
// same directory. Each contender runs in a process of its own, started
// afresh for every measurement; pairs alternate their order; the load is
// printed beside each pair, then the median ratio and its range. Then the
// slow readers: 64 clients read a large file not described before at a
// trickle while one client asks for new files, one after the other. Needs
// wrk and nginx. Usage: static_bench [pairs] [seconds], static_bench slow
// [pairs] [seconds] [readers] for the slow readers alone, static_bench
// flood [pairs] [seconds] [html|bare] for floods of distinct new files
// (typed by their extension, and by libmagic, or one kind), static_bench large [pairs] [seconds] for new
// small files asked for while 64 clients wait for distinct 1 GiB files, or
// static_bench serve <port> <root> for our server alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "bench/static/new_files.h"
#include "bench/static/slow_readers.h"
#include "bench/support/loopback.h"
#include "bench/support/pairs.h"
#include "bench/support/server_process.h"
#include "bench/support/wrk.h"
#include "event/loop.h"
#include "httpd/file_handler.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "resolver/ranges/ip_address.h"

using namespace Zorvane;

namespace {

using HttpdTest::FileHandler;

/** our server in a child process on one loop thread; its pid */
pid_t startOurs(const std::string &root, uint16_t port)
{
    FileHandler handler;
    handler.root = root;
    return Bench::serverProcess(&handler, port);
}

pid_t startNginx(const std::string &directory, const std::string &root, uint16_t port)
{
    std::ofstream(directory + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << directory << "/nginx.pid;\nerror_log " << directory
        << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n sendfile on;\n"
        << " open_file_cache max=100 inactive=60s;\n"
        << " client_body_temp_path " << directory << ";\n proxy_temp_path " << directory << ";\n"
        << " fastcgi_temp_path " << directory << ";\n uwsgi_temp_path " << directory << ";\n"
        << " scgi_temp_path " << directory << ";\n default_type application/octet-stream;\n"
        << " server { listen 127.0.0.1:" << port << "; root " << root << "; }\n}\n";
    return Bench::runNginx(directory, port);
}

/**
 *  wrk on four threads for the URL: with two, the client saturated before
 *  nginx did at 1 MiB; its own CPU is shown so that a reader sees whether it
 *  still has headroom
 */
Bench::WrkRun load(const std::string &url, int seconds)
{
    return Bench::runWrk("-t4 -c64 -d" + std::to_string(seconds) + "s " + url);
}

/** rate in requests/s; server and client CPU in seconds per request */
struct Figure
{
    double rate = 0, cpu = 0, client = 0;
};

Figure measure(bool ours, const std::string &directory, const std::string &root, const char *file, int seconds)
{
    uint16_t port = Bench::freePort();
    pid_t pid = ours ? startOurs(root, port) : startNginx(directory, root, port);
    Figure figure;
    Bench::WrkRun client = load("http://127.0.0.1:" + std::to_string(port) + "/" + file, seconds);
    figure.rate = client.rate;
    double cpu = Bench::stopAndMeasure(pid, ours ? SIGTERM : SIGQUIT);
    double requests = figure.rate * seconds;
    figure.cpu = requests > 0 ? cpu / requests : 0;
    figure.client = requests > 0 ? client.cpuSeconds / requests : 0;
    return figure;
}

/** the large file read at a trickle, and the new files asked for meanwhile */
constexpr off_t slowLarge = 50L << 20;
constexpr int slowFiles = 20000;
constexpr int defaultReaders = 64;

Bench::SlowReaders measureSlow(bool ours, const std::string &directory, const std::string &root, int seconds,
                               int readers)
{
    uint16_t port = Bench::freePort();
    // a fresh process of ours has described nothing: the large file and every new one are new to it
    pid_t pid = ours ? startOurs(root, port) : startNginx(directory, root, port);
    Bench::SlowReaders figures = Bench::slowReaders(port, "/slow", readers, seconds, slowFiles);
    Bench::stopAndMeasure(pid, ours ? SIGTERM : SIGQUIT);
    return figures;
}

void slow(const std::string &directory, const std::string &root, int pairs, int seconds, int readers)
{
    Bench::slowFiles(root + "/slow", slowLarge, slowFiles);
    Bench::Ratios ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        std::string load = Bench::loadAverage();
        bool oursFirst = pair % 2 == 0;
        Bench::SlowReaders first = measureSlow(oursFirst, directory, root, seconds, readers);
        Bench::SlowReaders second = measureSlow(!oursFirst, directory, root, seconds, readers);
        const Bench::SlowReaders &ours = oursFirst ? first : second, &nginx = oursFirst ? second : first;
        double ratio = nginx.answered > 0 ? ours.answered / nginx.answered : 0;
        ratios.add(ratio);
        printf("%d slow readers pair %d (%s first, load %s): httpd %.0f new files/s, %.0f not 200, median %.2f ms, "
               "max %.1f ms, readers took %.0f KiB; nginx %.0f new files/s, %.0f not 200, median %.2f ms, max %.1f "
               "ms, readers took %.0f KiB; ratio %.2f\n",
               readers, pair + 1, oursFirst ? "httpd" : "nginx", load.c_str(), ours.answered, ours.refused,
               ours.medianMs, ours.maxMs, ours.trickled / 1024, nginx.answered, nginx.refused, nginx.medianMs,
               nginx.maxMs, nginx.trickled / 1024, ratio);
        fflush(stdout);
    }
    printf("slow readers: median ratio of new files/s %.2f (range %.2f-%.2f) over %d pairs\n", ratios.median(),
           ratios.lowest(), ratios.highest(), pairs);
}

/** files of each kind for the flood, clients asking at once, and the holders of large files */
constexpr int floodFiles = 100000;
constexpr int floodClients = 4;
constexpr int largeHolders = 64;
constexpr off_t largeSize = 1L << 30;
constexpr double largeInterval = 0.1;

/** one side's figures for new files, measured in a fresh process of its own */
Bench::NewFiles measureNew(bool ours, const std::string &directory, const std::string &root,
                           const std::function<Bench::NewFiles(uint16_t)> &ask)
{
    uint16_t port = Bench::freePort();
    pid_t pid = ours ? startOurs(root, port) : startNginx(directory, root, port);
    Bench::NewFiles figures = ask(port);
    const double cpu = Bench::stopAndMeasure(pid, ours ? SIGTERM : SIGQUIT);
    figures.cpuUs = figures.total > 0 ? cpu / figures.total * 1e6 : 0;
    return figures;
}

/** interleaved pairs of the measurement; the median ratio of what rate() takes of the figures */
void pairsOfNew(const char *name, const std::string &directory, const std::string &root, int pairs,
                const std::function<Bench::NewFiles(uint16_t)> &ask,
                const std::function<double(const Bench::NewFiles &)> &rate)
{
    Bench::Ratios ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        std::string load = Bench::loadAverage();
        bool oursFirst = pair % 2 == 0;
        Bench::NewFiles first = measureNew(oursFirst, directory, root, ask);
        Bench::NewFiles second = measureNew(!oursFirst, directory, root, ask);
        const Bench::NewFiles &ours = oursFirst ? first : second, &nginx = oursFirst ? second : first;
        double ratio = rate(nginx) > 0 ? rate(ours) / rate(nginx) : 0;
        ratios.add(ratio);
        printf("%s pair %d (%s first, load %s): httpd %.0f new files/s, %.0f not 200, median %.2f ms, max %.1f ms, "
               "%.1f us CPU/file; nginx %.0f new files/s, %.0f not 200, median %.2f ms, max %.1f ms, %.1f us CPU/file; "
               "ratio %.2f\n",
               name, pair + 1, oursFirst ? "httpd" : "nginx", load.c_str(), ours.answered, ours.refused, ours.medianMs,
               ours.maxMs, ours.cpuUs, nginx.answered, nginx.refused, nginx.medianMs, nginx.maxMs, nginx.cpuUs, ratio);
        fflush(stdout);
    }
    printf("%s: median ratio %.2f (range %.2f-%.2f) over %d pairs\n", name, ratios.median(), ratios.lowest(),
           ratios.highest(), pairs);
}

/** floods of distinct new files, named .html and without an extension (or only the kind named): new files/s against
 * nginx's */
void flood(const std::string &directory, const std::string &root, int pairs, int seconds, const std::string &only)
{
    for (const char *suffix : {".html", ""}) {
        const std::string kind = *suffix ? "html" : "bare";
        if (!only.empty() && only != kind) continue;
        Bench::newFiles(root + "/" + kind, suffix, floodFiles);
        pairsOfNew((kind + " flood").c_str(), directory, root, pairs,
                   [&](uint16_t port) {
                       return Bench::floodOfNewFiles(port, "/" + kind, suffix, floodClients, seconds, floodFiles);
                   },
                   [](const Bench::NewFiles &figures) { return figures.answered; });
    }
}

/**
 *  A new small file every tenth of a second while 64 clients wait for
 *  distinct 1 GiB files, named .html and without an extension (our server
 *  describes those on its threads): the worst wait
 */
void large(const std::string &directory, const std::string &root, int pairs, int seconds)
{
    const std::string prefix = root + "/large";
    // the directory, with none of the new files yet
    Bench::newFiles(prefix, "", 0);
    for (int i = 0; i < largeHolders; ++i) {
        const std::string name = prefix + "/large-" + std::to_string(i) + ".bin";
        std::ofstream(name).close();
        if (truncate(name.c_str(), largeSize) != 0) std::exit(1);
    }
    for (const char *suffix : {".html", ""}) {
        Bench::newFiles(prefix, suffix, 1000);
        pairsOfNew(
            *suffix ? "beside large files, html" : "beside large files, bare", directory, root, pairs,
            [&](uint16_t port) {
                return Bench::newFilesBesideLargeOnes(port, "/large", suffix, largeHolders, seconds, largeInterval);
            },
            // the ratio of the longest waits: below 1 is better than nginx
            [](const Bench::NewFiles &figures) { return figures.maxMs; });
    }
}

}

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    // "serve port root": only our server, in the foreground, to look at by hand
    if (argc == 4 && strcmp(argv[1], "serve") == 0) {
        waitpid(startOurs(argv[3], uint16_t(atoi(argv[2]))), nullptr, 0);
        return 0;
    }
    // "flood [pairs] [seconds] [html|bare]" and "large [pairs] [seconds]": new files alone
    const bool floodOnly = argc > 1 && strcmp(argv[1], "flood") == 0;
    const bool largeOnly = argc > 1 && strcmp(argv[1], "large") == 0;
    // "slow [pairs] [seconds] [readers]": the slow readers alone
    const bool slowOnly = argc > 1 && strcmp(argv[1], "slow") == 0;
    const int first = slowOnly || floodOnly || largeOnly ? 2 : 1;
    int pairs = argc > first ? atoi(argv[first]) : 3;
    int seconds = argc > first + 1 ? atoi(argv[first + 1]) : 5;
    int readers = slowOnly && argc > first + 2 ? atoi(argv[first + 2]) : defaultReaders;
    char directory[] = "/tmp/static-bench-XXXXXX";
    if (!mkdtemp(directory)) return 1;
    std::string root = std::string(directory) + "/root";
    if (system(("mkdir -p " + root).c_str()) != 0) return 1;
    std::ofstream(root + "/1k.bin") << std::string(1024, 'a');
    std::ofstream(root + "/1m.bin") << std::string(1024 * 1024, 'b');

    if (floodOnly || largeOnly) {
        if (floodOnly) flood(directory, root, pairs, seconds, floodOnly && argc > first + 2 ? argv[first + 2] : "");
        else large(directory, root, pairs, seconds);
        if (system((std::string("rm -rf ") + directory).c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", directory);
        return 0;
    }
    for (const char *file : {"1k.bin", "1m.bin"}) {
        if (slowOnly) break;
        Bench::Ratios ratios;
        for (int pair = 0; pair < pairs; ++pair) {
            std::string load = Bench::loadAverage();
            // alternate who goes first, so that a drift of the machine's load favours neither
            bool oursFirst = pair % 2 == 0;
            Figure first = measure(oursFirst, directory, root, file, seconds);
            Figure second = measure(!oursFirst, directory, root, file, seconds);
            const Figure &ours = oursFirst ? first : second, &nginx = oursFirst ? second : first;
            double ratio = nginx.rate > 0 ? ours.rate / nginx.rate : 0;
            ratios.add(ratio);
            printf("%s pair %d (%s first, load %s): httpd %.0f req/s %.1f us CPU/req (wrk %.1f us, %.0f%% of "
                   "a core), nginx %.0f req/s %.1f us CPU/req (wrk %.1f us, %.0f%%), ratio %.2f\n",
                   file, pair + 1, oursFirst ? "httpd" : "nginx", load.c_str(), ours.rate, ours.cpu * 1e6,
                   ours.client * 1e6, ours.client * ours.rate * 100, nginx.rate, nginx.cpu * 1e6, nginx.client * 1e6,
                   nginx.client * nginx.rate * 100, ratio);
            fflush(stdout);
        }
        printf("%s: median ratio %.2f (range %.2f-%.2f) over %d pairs\n", file, ratios.median(), ratios.lowest(),
               ratios.highest(), pairs);
    }
    slow(directory, root, pairs, seconds, readers);
    if (system((std::string("rm -rf ") + directory).c_str()) != 0) fprintf(stderr, "could not remove %s\n", directory);
    return 0;
}
