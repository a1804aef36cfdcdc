// Lookups per second of the DNS engine against a fast local server (nsd with
// local data on 127.0.0.53, in a network namespace of this program's own),
// side by side with c-ares doing the same lookups in the same run. Needs root.
//
//   dns_lookups [names] [rounds] [window]      (defaults 10000, 3 and 256)
//
// Both keep the same number of lookups in flight (the window): a new one
// starts whenever one ends, so neither floods the server's socket buffer.
// Prints one line per round and engine, then the best rates and their ratio.
#include "dns/context.h"
#include "dns/lib_ev.h"
#include "dns/message.h"
#include "dns/resolv_conf.h"
#include "support/net_namespace.h"
#include "support/resident_memory.h"
#include <ares.h>
#include <arpa/nameser.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *serverAddress = "127.0.0.53";
constexpr const char *zone = "bench.test";

using Clock = std::chrono::steady_clock;

std::string name(size_t index)
{
    // appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on the chained form
    std::string result = "n";
    result += std::to_string(index);
    result += '.';
    result += zone;
    return result;
}

/** nsd with one zone of the names, in the foreground; its process id */
pid_t startServer(const std::string &directory, size_t names)
{
    std::ofstream config(directory + "/nsd.conf");
    config << "server:\n  ip-address: " << serverAddress << "\n  port: 53\n  username: \"\"\n  chroot: \"\"\n"
           << "  zonesdir: \"" << directory << "\"\n  zonelistfile: \"" << directory << "/zone.list\"\n"
           << "  database: \"\"\n  pidfile: \"" << directory << "/nsd.pid\"\n  xfrdfile: \"" << directory
           << "/xfrd.state\"\n"
           << "  xfrdir: \"" << directory << "\"\n  logfile: \"" << directory
           << "/nsd.log\"\n  server-count: 4\n  reuseport: yes\n"
           << "  verbosity: 0\nremote-control:\n  control-enable: no\nzone:\n  name: \"" << zone << "\"\n"
           << "  zonefile: \"" << directory << "/zone\"\n";
    config.close();
    std::ofstream data(directory + "/zone");
    data << "$ORIGIN " << zone << ".\n$TTL 300\n@ IN SOA ns admin 1 3600 600 86400 300\n@ IN NS ns\nns IN A "
         << serverAddress << "\n";
    for (size_t index = 0; index < names; ++index)
        data << "n" << index << " IN A 10." << (index >> 16 & 255) << "." << (index >> 8 & 255) << "." << (index & 255)
             << "\n";
    data.close();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/sbin/nsd", "nsd", "-d", "-c", (directory + "/nsd.conf").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

/** the engine: a window of lookups in flight, each end starting the next */
size_t engineRound(const std::string &resolvconf, size_t names, size_t window)
{
    struct ev_loop *loop = ev_loop_new(0);
    size_t answered = 0;
    {
        DNS::LibEv libev(loop, true);
        DNS::Context context(&libev, DNS::ResolvConf(resolvconf.c_str(), true));
        context.capacity(window);
        struct Feeder : DNS::Handler
        {
            DNS::Context *context;
            size_t *answered;
            size_t names, started = 0, reported = 0;
            struct ev_loop *loop;
            void next()
            {
                if (started < names) context->query((name(started++) + ".").c_str(), ns_t_a, context->bits(), this);
            }
            void onResolved(const DNS::Operation *, const DNS::Response &response) override
            {
                if (response.records(ns_s_an) > 0) ++*answered;
                done();
            }
            void onFailure(const DNS::Operation *, int) override { done(); }
            void done()
            {
                if (++reported == names) ev_break(loop, EVBREAK_ONE);
                else next();
            }
        } feeder;
        feeder.context = &context;
        feeder.answered = &answered;
        feeder.names = names;
        feeder.loop = loop;
        for (size_t index = 0; index < window; ++index) feeder.next();
        ev_run(loop, 0);
    }
    ev_loop_destroy(loop);
    return answered;
}

/** c-ares: the same window over its own channel, driven with poll */
size_t caresRound(size_t names, size_t window)
{
    ares_channel channel;
    ares_options options{};
    options.timeout = 2000;
    options.tries = 2;
    if (ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) return 0;
    ares_set_servers_csv(channel, serverAddress);
    struct Count
    {
        ares_channel channel;
        size_t names, started = 0, answered = 0, reported = 0;
        static void callback(void *argument, int status, int, unsigned char *, int)
        {
            auto *count = static_cast<Count *>(argument);
            ++count->reported;
            if (status == ARES_SUCCESS) ++count->answered;
            if (status != ARES_EDESTRUCTION) count->next();
        }
        void next()
        {
            if (started < names) ares_query(channel, name(started++).c_str(), ns_c_in, ns_t_a, callback, this);
        }
    } count;
    count.channel = channel;
    count.names = names;
    for (size_t index = 0; index < window; ++index) count.next();
    while (count.reported < names) {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        int mask = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        std::vector<pollfd> fds;
        for (int index = 0; index < ARES_GETSOCK_MAXNUM; ++index) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(mask, index)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(mask, index)) events |= POLLOUT;
            if (events) fds.push_back({sockets[index], events, 0});
        }
        timeval wait{}, most{1, 0};
        timeval *left = ares_timeout(channel, &most, &wait);
        int milliseconds = int(left->tv_sec * 1000 + left->tv_usec / 1000);
        poll(fds.data(), fds.size(), milliseconds);
        bool any = false;
        for (const auto &fd : fds) {
            if (!fd.revents) continue;
            any = true;
            ares_process_fd(channel, fd.revents & POLLIN ? fd.fd : ARES_SOCKET_BAD,
                            fd.revents & POLLOUT ? fd.fd : ARES_SOCKET_BAD);
        }
        if (!any) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
    ares_destroy(channel);
    return count.answered;
}

}

int main(int argc, char *argv[])
{
    size_t names = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    size_t window = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 256;
    std::string error = Support::isolate();
    if (!error.empty()) {
        fprintf(stderr, "dns_lookups needs root for its network namespace: %s\n", error.c_str());
        return 1;
    }
    char pattern[] = "/tmp/zorvane-dns-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string directory = pattern;
    std::string resolvconf = directory + "/resolv.conf";
    std::ofstream(resolvconf) << "nameserver " << serverAddress << "\noptions timeout:2 attempts:2\n";
    pid_t server = startServer(directory, names);
    // nsd answers once it has read the zone
    bool ready = false;
    for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ready = engineRound(resolvconf, 1, 1) == 1;
    }
    if (!ready) {
        fprintf(stderr, "nsd did not answer; see %s/nsd.log\n", directory.c_str());
        kill(server, SIGTERM);
        return 1;
    }
    ares_library_init(ARES_LIB_INIT_ALL);
    double bestEngine = 0, bestCares = 0, timeEngine = 0, timeCares = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        size_t answered = engineRound(resolvconf, names, window);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        double rate = double(names) / seconds;
        bestEngine = std::max(bestEngine, rate);
        timeEngine += seconds;
        printf("round %d engine: %zu of %zu answered, %.0f lookups/s, resident %zu KiB\n", round + 1, answered, names,
               rate, Support::residentKilobytes());
        start = Clock::now();
        answered = caresRound(names, window);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rate = double(names) / seconds;
        bestCares = std::max(bestCares, rate);
        timeCares += seconds;
        printf("round %d c-ares: %zu of %zu answered, %.0f lookups/s, resident %zu KiB\n", round + 1, answered, names,
               rate, Support::residentKilobytes());
        fflush(stdout);
    }
    ares_library_cleanup();
    printf("best engine: %.0f lookups/s, best c-ares: %.0f lookups/s, ratio %.2f\n", bestEngine, bestCares,
           bestEngine / bestCares);
    // the whole run counts the rounds in which a lookup waited for its retry
    double all = double(names) * rounds;
    printf("all rounds engine: %.0f lookups/s, c-ares: %.0f lookups/s, ratio %.2f\n", all / timeEngine, all / timeCares,
           timeCares / timeEngine);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::system(("rm -rf " + directory).c_str());
    return 0;
}
