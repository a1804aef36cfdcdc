// CPU time per lookup and lookups per second of the DNS engine against a
// fast local server (nsd with local data on 127.0.0.53, in a network
// namespace of this program's own), side by side with c-ares doing the same
// lookups in the same run. Needs root.
//
//   dns_lookups [names] [pairs] [window] [only]   (defaults 10000, 5, 256, both)
//
// The run is a series of pairs: each contender does one round of the names
// in a process of its own (forked for that round), and the one that goes
// first alternates from pair to pair. Both keep the same number of lookups
// in flight (the window): a new one starts whenever one ends, so neither
// floods the server's socket buffer. Both send the same queries (the same
// absolute names, with an EDNS record of the same size) over one UDP socket
// to the same server, and both read the same resolv.conf, so they have the
// same time-out and attempts. A round in which a lookup took long enough to
// have waited for a retry is reported apart: it measures the time-out, not
// the lookups. Prints per pair the machine's load and per contender the
// rate, the client's own CPU time per lookup (user plus system of the
// process that runs it), the server's CPU time per lookup and how busy its
// busiest process was (near 100% it is the bound), and the resident memory;
// then the median and the range of the ratios over the clean pairs.
//
// With "engine" or "c-ares" as the fourth argument only that one runs, to be
// profiled on its own.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ares.h>
#include <arpa/nameser.h>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dns/context.h"
#include "dns/lib_ev.h"
#include "dns/message.h"
#include "dns/resolv_conf.h"
#include "support/fixtures/net_namespace.h"
#include "support/fixtures/resident_memory.h"

namespace {

constexpr const char *serverAddress = "127.0.0.53";
constexpr const char *zone = "bench.test";

using Clock = std::chrono::steady_clock;

/** the time-out and attempts both contenders read from the same resolv.conf */
constexpr int timeoutSeconds = 2;
constexpr int attempts = 2;
/** a lookup that took this long waited for a retry: no answer on the loopback takes nearly that long */
constexpr double retrySeconds = timeoutSeconds / 2.0;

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

/** minor page faults of this process so far */
long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

/** CPU seconds (user and system) of this process, which runs one thread */
double processSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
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

/** UDP datagrams the kernel of this namespace dropped for a full receive buffer, so far */
long droppedDatagrams()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (names.rfind("Udp:", 0) != 0) continue;
        std::istringstream name(names), value(values);
        std::string field, number;
        while (name >> field && value >> number)
            if (field == "RcvbufErrors") return std::atol(number.c_str());
    }
    return 0;
}

/** what one round of one contender did, as the round's own process measured it */
struct Round
{
    size_t answered = 0;
    /** lookups that took long enough to have waited for a retry */
    size_t waited = 0;
    double seconds = 0;
    /** CPU seconds of the client process during the round */
    double client = 0;
    /** minor page faults of the client process during the round */
    long faults = 0;
    size_t resident = 0;
};

/**
 *  One place of the window: a lookup in flight, when it started, and on its
 *  end the next name. The same for both contenders.
 */
struct Window
{
    const std::vector<std::string> *names;
    size_t started = 0, reported = 0;
    Round *round;
    std::function<void(size_t slot, const char *name)> ask;
    std::function<void()> finished;
    std::vector<Clock::time_point> starts;

    Window(const std::vector<std::string> &all, size_t window, Round &result)
        : names(&all), round(&result), starts(window)
    {}

    void next(size_t slot)
    {
        if (started == names->size()) return;
        starts[slot] = Clock::now();
        ask(slot, (*names)[started++].c_str());
    }

    void done(size_t slot, bool answered)
    {
        ++reported;
        if (answered) ++round->answered;
        if (std::chrono::duration<double>(Clock::now() - starts[slot]).count() >= retrySeconds) ++round->waited;
        if (reported == names->size()) finished();
        else next(slot);
    }

    void start()
    {
        for (size_t slot = 0; slot < starts.size(); ++slot) next(slot);
    }
};

/** the engine: the window's lookups on a context of its own, on a libev loop */
void engineRound(const std::string &resolvconf, const std::vector<std::string> &names, size_t size, Round &round)
{
    struct ev_loop *loop = ev_loop_new(0);
    {
        DNS::LibEv libev(loop, true);
        DNS::Context context(&libev, DNS::ResolvConf(resolvconf.c_str(), true));
        context.capacity(size);
        Window window(names, size, round);
        struct Slot : DNS::Handler
        {
            Window *window;
            size_t index;
            void onResolved(const DNS::Operation *, const DNS::Response &response) override
            {
                window->done(index, response.records(ns_s_an) > 0);
            }
            void onFailure(const DNS::Operation *, int) override { window->done(index, false); }
        };
        std::vector<Slot> slots(size);
        for (size_t index = 0; index < size; ++index) slots[index].window = &window, slots[index].index = index;
        window.ask = [&](size_t slot, const char *name) {
            if (!context.query(name, ns_t_a, context.bits(), &slots[slot])) window.done(slot, false);
        };
        window.finished = [loop] { ev_break(loop, EVBREAK_ONE); };
        window.start();
        ev_run(loop, 0);
    }
    ev_loop_destroy(loop);
}

/** a c-ares channel as its users set one up: from the resolv.conf, with EDNS like the engine */
bool caresChannel(const std::string &resolvconf, ares_channel &channel)
{
    ares_options options{};
    // the nameserver from the engine's resolv.conf; c-ares lets its own
    // defaults (5 s, 4 tries) win over the file's options, so the time-out
    // and attempts are set as the engine reads them
    options.resolvconf_path = const_cast<char *>(resolvconf.c_str());
    options.timeout = timeoutSeconds * 1000;
    options.tries = attempts;
    // the engine's queries carry an EDNS record announcing this size
    options.flags = ARES_FLAG_EDNS;
    options.ednspsz = DNS::EDNSPacketSize;
    int optmask = ARES_OPT_RESOLVCONF | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_EDNSPSZ;
    return ares_init_options(&channel, &options, optmask) == ARES_SUCCESS;
}

/** what the engine and c-ares made of the resolv.conf */
void printSettings(const std::string &resolvconf)
{
    struct ev_loop *loop = ev_loop_new(0);
    {
        DNS::LibEv libev(loop, true);
        DNS::Context context(&libev, DNS::ResolvConf(resolvconf.c_str(), true));
        printf("engine: %zu nameserver(s), interval %.1f s, time-out %.1f s, %zu attempts\n",
               context.nameservers().size(), context.interval(), context.timeout(), context.attempts());
    }
    ev_loop_destroy(loop);
    ares_library_init(ARES_LIB_INIT_ALL);
    ares_channel channel;
    if (caresChannel(resolvconf, channel)) {
        ares_options options{};
        int optmask = 0;
        if (ares_save_options(channel, &options, &optmask) == ARES_SUCCESS) {
            printf("c-ares: %d nameserver(s), time-out %d ms, %d tries\n", options.nservers, options.timeout,
                   options.tries);
            ares_destroy_options(&options);
        }
        ares_destroy(channel);
    }
    ares_library_cleanup();
}

/** c-ares: the same window over its own channel, driven with poll */
void caresRound(const std::string &resolvconf, const std::vector<std::string> &names, size_t size, Round &round)
{
    ares_library_init(ARES_LIB_INIT_ALL);
    ares_channel channel;
    if (!caresChannel(resolvconf, channel)) return;
    Window window(names, size, round);
    bool finished = false;
    struct Slot
    {
        Window *window;
        size_t index;
        static void callback(void *argument, int status, int, unsigned char *, int)
        {
            auto *slot = static_cast<Slot *>(argument);
            if (status != ARES_EDESTRUCTION) slot->window->done(slot->index, status == ARES_SUCCESS);
        }
    };
    std::vector<Slot> slots(size);
    for (size_t index = 0; index < size; ++index) slots[index].window = &window, slots[index].index = index;
    window.ask = [&](size_t slot, const char *name) {
        ares_query(channel, name, ns_c_in, ns_t_a, Slot::callback, &slots[slot]);
    };
    window.finished = [&finished] { finished = true; };
    window.start();
    while (!finished) {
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
    ares_library_cleanup();
}

/** what a round cost, the server's share included */
struct Figures
{
    Round round;
    /** CPU seconds of the whole server */
    double server = 0;
    /** datagrams dropped for a full receive buffer, at the server or the client */
    long dropped = 0;
    /** the busiest server process's share of the round's time */
    double busiest = 0;
};

/** runs the round in a process forked for it, which reports its figures through a pipe */
Figures measure(pid_t server, const std::function<void(Round &)> &body)
{
    Figures figures;
    int channel[2];
    if (pipe(channel) != 0) return figures;
    auto before = serverNanoseconds(server);
    long dropped = droppedDatagrams();
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Round round;
        long faults = pageFaults();
        double cpu = processSeconds();
        auto start = Clock::now();
        body(round);
        round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        round.client = processSeconds() - cpu;
        round.faults = pageFaults() - faults;
        round.resident = Support::residentKilobytes();
        ssize_t written = write(channel[1], &round, sizeof round);
        _exit(written == ssize_t(sizeof round) ? 0 : 1);
    }
    close(channel[1]);
    if (child > 0) {
        if (read(channel[0], &figures.round, sizeof figures.round) != ssize_t(sizeof figures.round))
            figures.round = Round{};
        waitpid(child, nullptr, 0);
    }
    close(channel[0]);
    figures.dropped = droppedDatagrams() - dropped;
    for (const auto &[pid, nanoseconds] : serverNanoseconds(server)) {
        double spent = (nanoseconds - before[pid]) / 1e9;
        figures.server += spent;
        if (figures.round.seconds > 0) figures.busiest = std::max(figures.busiest, spent / figures.round.seconds);
    }
    return figures;
}

std::string load()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void print(const char *engine, const Figures &figures, size_t names)
{
    const Round &round = figures.round;
    double each = 1e6 / double(names);
    printf("  %-6s: %zu of %zu answered, %6.0f lookups/s, client %5.2f us/lookup, server %5.2f us/lookup "
           "(busiest process %3.0f%%), %ld page faults, resident %zu KiB",
           engine, round.answered, names, round.seconds > 0 ? double(names) / round.seconds : 0.0, round.client * each,
           figures.server * each, figures.busiest * 100, round.faults, round.resident);
    if (figures.dropped > 0) printf(", %ld datagrams dropped for a full buffer", figures.dropped);
    if (round.waited > 0) printf(", %zu waited for a retry", round.waited);
    printf("\n");
    fflush(stdout);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/** the median and the range of a ratio over the pairs */
void summarise(const char *what, const std::vector<double> &ratios)
{
    if (ratios.empty()) return;
    printf("%s: median %.2f, range %.2f-%.2f over %zu pairs\n", what, median(ratios),
           *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
           ratios.size());
}

/** the ratios of the clean pairs, and those of the pairs in which a side waited for a retry */
struct Ratios
{
    std::vector<double> cpu, rate, cpuWaited, rateWaited;

    void add(const Figures &engine, const Figures &cares)
    {
        // above 1 favours the engine
        double cpu = cares.round.client / engine.round.client;
        double rate = cares.round.seconds / engine.round.seconds;
        bool waited = engine.round.waited > 0 || cares.round.waited > 0;
        (waited ? cpuWaited : this->cpu).push_back(cpu);
        (waited ? rateWaited : this->rate).push_back(rate);
        printf("  ratios (above 1 favours the engine): CPU per lookup %.2f, rate %.2f%s\n", cpu, rate,
               waited ? " (a side waited for a retry: reported apart)" : "");
    }

    void print() const
    {
        summarise("clean pairs, CPU per lookup c-ares/engine", cpu);
        summarise("clean pairs, rate engine/c-ares", rate);
        if (cpu.size() < 3) printf("fewer than 3 clean pairs: run again, with more pairs\n");
        summarise("pairs with a retry, CPU per lookup c-ares/engine", cpuWaited);
        summarise("pairs with a retry, rate engine/c-ares", rateWaited);
    }
};

}

int main(int argc, char *argv[])
{
    size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    int pairs = argc > 2 ? std::atoi(argv[2]) : 5;
    size_t window = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 256;
    std::string only = argc > 4 ? argv[4] : "both";
    if (count == 0 || pairs <= 0 || window == 0 || (only != "both" && only != "engine" && only != "c-ares")) {
        fprintf(stderr, "usage: dns_lookups [names] [pairs] [window] [engine|c-ares|both], numbers above 0\n");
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
    std::ofstream(resolvconf) << "nameserver " << serverAddress << "\noptions timeout:" << timeoutSeconds
                              << " attempts:" << attempts << "\n";
    const std::vector<std::string> all = names(count);
    pid_t server = startServer(directory, count);
    // nsd answers once it has read the zone
    bool ready = false;
    const std::vector<std::string> first(all.begin(), all.begin() + 1);
    for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ready = measure(server, [&](Round &round) { engineRound(resolvconf, first, 1, round); }).round.answered == 1;
    }
    if (!ready) {
        fprintf(stderr, "nsd did not answer; see %s/nsd.log\n", directory.c_str());
        kill(server, SIGTERM);
        return 1;
    }
    printf("%zu names, window %zu, resolv.conf: time-out %d s, %d attempts\n", count, window, timeoutSeconds, attempts);
    printSettings(resolvconf);
    Ratios ratios;
    for (int pair = 1; pair <= pairs; ++pair) {
        printf("pair %d, load %s\n", pair, load().c_str());
        Figures engine, cares;
        // taking turns at going first, so that neither always meets the server fresh
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (pair % 2 == 1)) {
                if (only == "c-ares") continue;
                engine = measure(server, [&](Round &round) { engineRound(resolvconf, all, window, round); });
                print("engine", engine, count);
            } else {
                if (only == "engine") continue;
                cares = measure(server, [&](Round &round) { caresRound(resolvconf, all, window, round); });
                print("c-ares", cares, count);
            }
        }
        if (only == "both") ratios.add(engine, cares);
    }
    if (only == "both") ratios.print();
    else printf("only %s ran: no ratios\n", only.c_str());
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::system(("rm -rf " + directory).c_str());
    return 0;
}
