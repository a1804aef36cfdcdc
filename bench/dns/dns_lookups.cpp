// Lookups per second of the DNS engine against a fast local server (nsd with
// local data on 127.0.0.53, in a network namespace of this program's own),
// side by side with c-ares doing the same lookups in the same run. Needs root.
//
//   dns_lookups [names] [rounds] [window] [only]   (defaults 10000, 3, 256, both)
//
// With "engine" or "c-ares" as the fourth argument only that one runs, to be
// profiled on its own.
// Both keep the same number of lookups in flight (the window): a new one
// starts whenever one ends, so neither floods the server's socket buffer.
// Both send the same queries (the same absolute names, with an EDNS record
// of the same size) over one UDP socket to the same server. Prints one line
// per round and engine: the rate, the client's own CPU time per lookup (user
// plus system of the one thread that runs it), the server's CPU time per
// lookup and how busy its busiest process was (near 100% it is the bound),
// and the resident memory; then the best rates and CPU times and their ratios.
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
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *serverAddress = "127.0.0.53";
constexpr const char *zone = "bench.test";

using Clock = std::chrono::steady_clock;

/** the absolute names asked for, built before the rounds: the clients' time is spent on lookups only */
std::vector<std::string> names(size_t count)
{
    std::vector<std::string> result;
    result.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        // appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on the chained form
        std::string name = "n";
        name += std::to_string(index);
        name += '.';
        name += zone;
        name += '.';
        result.push_back(std::move(name));
    }
    return result;
}

/** CPU seconds (user and system) of the calling thread */
double threadSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/** nanoseconds on a CPU of each process of the server (nsd forks twice), from the scheduler's accounting */
std::map<pid_t, double> serverNanoseconds(pid_t server)
{
    std::map<pid_t, pid_t> parents;
    DIR *directory = opendir("/proc");
    if (!directory) return {};
    while (dirent *entry = readdir(directory)) {
        pid_t pid = pid_t(std::atol(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // the parent is the second field after the command, which ends with the last ')'
        size_t close = line.rfind(')');
        char state = 0;
        int parent = 0;
        if (close != std::string::npos && sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            parents[pid] = pid_t(parent);
    }
    closedir(directory);
    std::map<pid_t, double> result;
    for (const auto &[pid, parent] : parents) {
        // a descendant of the server
        pid_t ancestor = pid;
        while (ancestor > 1 && ancestor != server) {
            auto found = parents.find(ancestor);
            ancestor = found == parents.end() ? 0 : found->second;
        }
        if (ancestor != server) continue;
        double nanoseconds = 0;
        std::ifstream("/proc/" + std::to_string(pid) + "/schedstat") >> nanoseconds;
        result[pid] = nanoseconds;
    }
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
size_t engineRound(const std::string &resolvconf, const std::vector<std::string> &names, size_t window)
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
            const std::vector<std::string> *names;
            size_t started = 0, reported = 0;
            struct ev_loop *loop;
            void next()
            {
                if (started < names->size()) context->query((*names)[started++].c_str(), ns_t_a, context->bits(), this);
            }
            void onResolved(const DNS::Operation *, const DNS::Response &response) override
            {
                if (response.records(ns_s_an) > 0) ++*answered;
                done();
            }
            void onFailure(const DNS::Operation *, int) override { done(); }
            void done()
            {
                if (++reported == names->size()) ev_break(loop, EVBREAK_ONE);
                else next();
            }
        } feeder;
        feeder.context = &context;
        feeder.answered = &answered;
        feeder.names = &names;
        feeder.loop = loop;
        for (size_t index = 0; index < window; ++index) feeder.next();
        ev_run(loop, 0);
    }
    ev_loop_destroy(loop);
    return answered;
}

/** c-ares: the same window over its own channel, driven with poll */
size_t caresRound(const std::vector<std::string> &names, size_t window)
{
    ares_channel channel;
    ares_options options{};
    options.timeout = 2000;
    options.tries = 2;
    // the engine's queries carry an EDNS record announcing this size
    options.flags = ARES_FLAG_EDNS;
    options.ednspsz = DNS::EDNSPacketSize;
    int optmask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_EDNSPSZ;
    if (ares_init_options(&channel, &options, optmask) != ARES_SUCCESS) return 0;
    ares_set_servers_csv(channel, serverAddress);
    struct Count
    {
        ares_channel channel;
        const std::vector<std::string> *names;
        size_t started = 0, answered = 0, reported = 0;
        static void callback(void *argument, int status, int, unsigned char *, int)
        {
            auto *count = static_cast<Count *>(argument);
            ++count->reported;
            if (status == ARES_SUCCESS) ++count->answered;
            if (status != ARES_EDESTRUCTION) count->next();
        }
        void next()
        {
            if (started < names->size())
                ares_query(channel, (*names)[started++].c_str(), ns_c_in, ns_t_a, callback, this);
        }
    } count;
    count.channel = channel;
    count.names = &names;
    for (size_t index = 0; index < window; ++index) count.next();
    while (count.reported < names.size()) {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        int mask = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t used = 0;
        for (int index = 0; index < ARES_GETSOCK_MAXNUM; ++index) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(mask, index)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(mask, index)) events |= POLLOUT;
            if (events) fds[used++] = {sockets[index], events, 0};
        }
        timeval wait{}, most{1, 0};
        timeval *left = ares_timeout(channel, &most, &wait);
        int milliseconds = int(left->tv_sec * 1000 + left->tv_usec / 1000);
        poll(fds, used, milliseconds);
        bool any = false;
        for (nfds_t index = 0; index < used; ++index) {
            const pollfd &fd = fds[index];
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

/** what one round of one engine cost */
struct Figures
{
    size_t answered = 0;
    double seconds = 0;
    /** CPU seconds of the client thread and of the whole server */
    double client = 0, server = 0;
    /** the busiest server process's share of the round's time */
    double busiest = 0;
};

Figures measure(pid_t server, const std::function<size_t()> &round)
{
    Figures figures;
    auto before = serverNanoseconds(server);
    double cpu = threadSeconds();
    auto start = Clock::now();
    figures.answered = round();
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.client = threadSeconds() - cpu;
    for (const auto &[pid, nanoseconds] : serverNanoseconds(server)) {
        double spent = (nanoseconds - before[pid]) / 1e9;
        figures.server += spent;
        figures.busiest = std::max(figures.busiest, spent / figures.seconds);
    }
    return figures;
}

/** the sums and bests of one engine over the rounds */
struct Totals
{
    double bestRate = 0, leastClient = 1e9, seconds = 0, client = 0;

    void add(const Figures &figures, size_t names)
    {
        bestRate = std::max(bestRate, double(names) / figures.seconds);
        leastClient = std::min(leastClient, figures.client / double(names));
        seconds += figures.seconds;
        client += figures.client;
    }
};

void print(int round, const char *engine, const Figures &figures, size_t names)
{
    double each = 1e6 / double(names);
    printf("round %d %-6s: %zu of %zu answered, %6.0f lookups/s, client %5.2f us/lookup, server %5.2f us/lookup "
           "(busiest process %3.0f%%), resident %zu KiB\n",
           round, engine, figures.answered, names, double(names) / figures.seconds, figures.client * each,
           figures.server * each, figures.busiest * 100, Support::residentKilobytes());
    fflush(stdout);
}

}

int main(int argc, char *argv[])
{
    size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    size_t window = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 256;
    std::string only = argc > 4 ? argv[4] : "both";
    if (count == 0 || rounds <= 0 || window == 0 || (only != "both" && only != "engine" && only != "c-ares")) {
        fprintf(stderr, "usage: dns_lookups [names] [rounds] [window] [engine|c-ares|both], numbers above 0\n");
        return 1;
    }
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
    const std::vector<std::string> all = names(count);
    pid_t server = startServer(directory, count);
    // nsd answers once it has read the zone
    bool ready = false;
    const std::vector<std::string> first(all.begin(), all.begin() + 1);
    for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ready = engineRound(resolvconf, first, 1) == 1;
    }
    if (!ready) {
        fprintf(stderr, "nsd did not answer; see %s/nsd.log\n", directory.c_str());
        kill(server, SIGTERM);
        return 1;
    }
    ares_library_init(ARES_LIB_INIT_ALL);
    Totals engine, cares;
    for (int round = 1; round <= rounds; ++round) {
        // taking turns at going first, so that neither always meets the server fresh
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 1)) {
                if (only == "c-ares") continue;
                Figures figures = measure(server, [&] { return engineRound(resolvconf, all, window); });
                engine.add(figures, count);
                print(round, "engine", figures, count);
            } else {
                if (only == "engine") continue;
                Figures figures = measure(server, [&] { return caresRound(all, window); });
                cares.add(figures, count);
                print(round, "c-ares", figures, count);
            }
        }
    }
    ares_library_cleanup();
    if (only != "both") {
        printf("only %s ran: no ratios\n", only.c_str());
        rounds = 0;
    }
    if (rounds > 0) {
        printf("best engine: %.0f lookups/s, best c-ares: %.0f lookups/s, ratio %.2f\n", engine.bestRate,
               cares.bestRate, engine.bestRate / cares.bestRate);
        printf("least client CPU engine: %.2f us/lookup, c-ares: %.2f us/lookup, ratio %.2f\n",
               engine.leastClient * 1e6, cares.leastClient * 1e6, cares.leastClient / engine.leastClient);
        // the whole run counts the rounds in which a lookup waited for its retry
        double lookups = double(count) * rounds;
        printf("all rounds engine: %.0f lookups/s, %.2f us/lookup; c-ares: %.0f lookups/s, %.2f us/lookup; "
               "ratios %.2f and %.2f\n",
               lookups / engine.seconds, engine.client / lookups * 1e6, lookups / cares.seconds,
               cares.client / lookups * 1e6, cares.seconds / engine.seconds, cares.client / engine.client);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::system(("rm -rf " + directory).c_str());
    return 0;
}
