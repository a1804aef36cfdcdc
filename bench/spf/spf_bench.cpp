// SPF checks per second of our check beside Debian's libspf2 (the peer)
// and python3-spf (a floor) doing the same checks, against nsd serving one
// zone from local data on 127.0.0.53 in the program's own network
// namespace. The
// record is a realistic one: two includes, a, mx and ip4 lists, and the
// client matches only at the last ip4 term, so every check asks 7 questions
// (3 TXT, 1 A, 1 MX and the A of 2 exchanges). Ours runs in two forms: the
// synchronous check one at a time, as python3-spf runs, and checks on one
// resolver's loop with several in flight, as a service runs them; libspf2
// likewise one at a time and on as many threads as ours has checks in
// flight, each thread with one check at a time. Each measurement runs in a
// process of its own, the contenders take turns at going first, and the
// load is printed beside each round; the figures are the median ratios over
// the rounds, ours against libspf2 in the same form.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "event/loop.h"
#include "resolver/jobs/context.h"
#include "resolver/jobs/handler.h"
#include "resolver/jobs/resolver.h"
#include "resolver/spf/result.h"
#include "resolver/spf/spf_status.h"
#include "support/fixtures/net_namespace.h"

namespace {

constexpr const char *serverAddress = "127.0.0.53";
constexpr const char *zone = "bench.test";
constexpr const char *client = "203.0.113.7";
constexpr const char *sender = "someone@bench.test";
constexpr const char *helo = "mail.example.org";

/** the zone: the sender domain's record, its two included records, its address and exchanges */
void writeZone(const std::string &path)
{
    std::ofstream data(path);
    data << "$ORIGIN " << zone << ".\n$TTL 300\n@ IN SOA ns admin 1 3600 600 86400 300\n@ IN NS ns\n"
         << "ns IN A " << serverAddress << "\n"
         << "@ IN TXT \"v=spf1 include:_spf1.bench.test include:_spf2.bench.test a mx "
            "ip4:198.51.100.0/24 ip4:198.51.101.0/24 ip4:203.0.113.0/24 -all\"\n"
         << "_spf1 IN TXT \"v=spf1 ip4:192.0.2.0/26 ip4:192.0.2.128/27 ip4:192.0.2.192/28 "
            "ip6:2001:db8:1::/48 ~all\"\n"
         << "_spf2 IN TXT \"v=spf1 ip4:10.1.0.0/16 ip4:10.2.0.0/16 ip4:10.3.0.0/16 -all\"\n"
         << "@ IN A 10.9.9.9\n@ IN MX 10 mx1\n@ IN MX 20 mx2\nmx1 IN A 10.9.9.10\nmx2 IN A 10.9.9.11\n"
         << "google-site-verification IN TXT \"unrelated\"\n";
}

/**
 *  the system resolver's configuration naming the benchmark's nameserver
 *  alone, over /etc/resolv.conf in this mount namespace: libspf2 asks
 *  through it
 */
std::string pointResolver(const std::string &directory)
{
    const std::string path = directory + "/resolv.conf";
    std::ofstream(path) << "nameserver " << serverAddress << "\noptions timeout:1 attempts:2\n";
    return Support::bindMount(path, "/etc/resolv.conf");
}

/** nsd with the zone, in the foreground; its process id */
pid_t startServer(const std::string &directory)
{
    std::ofstream config(directory + "/nsd.conf");
    config << "server:\n  ip-address: " << serverAddress << "\n  port: 53\n  username: \"\"\n  chroot: \"\"\n"
           << "  zonesdir: \"" << directory << "\"\n  zonelistfile: \"" << directory << "/zone.list\"\n"
           << "  database: \"\"\n  pidfile: \"" << directory << "/nsd.pid\"\n  xfrdfile: \"" << directory
           << "/xfrd.state\"\n  xfrdir: \"" << directory << "\"\n  logfile: \"" << directory
           << "/nsd.log\"\n  server-count: 1\n  verbosity: 0\n"
           // no response rate limiting: every contender asks the same questions hundreds of times a second
           << "  rrl-ratelimit: 0\n  rrl-whitelist-ratelimit: 0\nremote-control:\n  control-enable: no\n"
           << "zone:\n  name: \"" << zone << "\"\n  zonefile: \"" << directory << "/zone\"\n";
    config.close();
    writeZone(directory + "/zone");
    pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/sbin/nsd", "nsd", "-d", "-c", (directory + "/nsd.conf").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

const char *check()
{
    Zorvane::Dns::Context dns({DNS::Ip(serverAddress)});
    return Zorvane::Dns::SpfStatus(dns, "", Zorvane::Dns::IpAddress(client), helo, sender).result();
}

struct Figures
{
    double seconds = 0;
    double cpu = 0;
    std::string result;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/** runs the command in a child process and reads its one line "seconds cpu result" */
Figures measured(const std::vector<std::string> &command)
{
    int pipes[2];
    if (pipe(pipes) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipes[1], STDOUT_FILENO);
        close(pipes[0]);
        close(pipes[1]);
        std::vector<char *> arguments;
        for (const std::string &argument : command) arguments.push_back(const_cast<char *>(argument.c_str()));
        arguments.push_back(nullptr);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    close(pipes[1]);
    std::string line;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipes[0], buffer, sizeof buffer)) > 0) line.append(buffer, size_t(got));
    close(pipes[0]);
    waitpid(pid, nullptr, 0);
    Figures figures;
    std::istringstream(line) >> figures.seconds >> figures.cpu >> figures.result;
    return figures;
}

/** the synchronous check one at a time, run by the bench program itself in a child: "ours N" */
int ours(size_t checks)
{
    const char *result = nullptr;
    double cpu = cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    for (size_t index = 0; index < checks; ++index) result = check();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %.6f %s\n", seconds, cpuSeconds() - cpu, result);
    return 0;
}

/** keeps a number of checks in flight on one resolver until all have reported; any result but pass sticks */
class Flight : public Zorvane::Dns::Handler
{
private:
    Zorvane::Event::ThreadLoop _loop;
    Zorvane::Dns::Resolver _resolver;
    size_t _total;
    size_t _started = 0;
    size_t _ended = 0;

    void start()
    {
        ++_started;
        if (!_resolver.spfcheck("", DNS::Ip(client), helo, sender, this)) result = "unstarted";
    }

public:
    const char *result = Zorvane::Dns::Spf2::pass;

    explicit Flight(size_t total) : _resolver(&_loop, false), _total(total)
    {
        _resolver.nameserver(DNS::Ip(serverAddress));
    }

    void run(size_t inflight)
    {
        while (_started < std::min(inflight, _total)) start();
        ev_run(_loop.loop(), 0);
    }

    void onResolved(const char *domain, const char *outcome) override
    {
        (void)domain;
        if (outcome != Zorvane::Dns::Spf2::pass) result = outcome;
        if (_started < _total) start();
        if (++_ended == _total) ev_break(_loop.loop(), EVBREAK_ALL);
    }
};

/** checks on one resolver's loop, a number in flight at a time, in a child: "flight N K" */
int flight(size_t checks, size_t inflight)
{
    Flight flight(checks);
    double cpu = cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    flight.run(inflight);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %.6f %s\n", seconds, cpuSeconds() - cpu, flight.result);
    return 0;
}

std::string load()
{
    std::string text;
    std::getline(std::ifstream("/proc/loadavg"), text);
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void print(const char *name, const Figures &figures, size_t checks)
{
    std::printf("  %-22s %9.0f checks/s  %8.1f us CPU/check  (%s)\n", name, double(checks) / figures.seconds,
                figures.cpu / double(checks) * 1e6, figures.result.c_str());
}

/** the medians and ranges of one comparison over the rounds */
struct Comparison
{
    std::vector<double> rates, cpus;

    void add(double rate, double cpu)
    {
        rates.push_back(rate);
        cpus.push_back(cpu);
    }

    void print(const char *what) const
    {
        if (rates.empty()) return;
        std::printf("  %s: rate ratio %.2f (range %.2f-%.2f), CPU-per-check ratio %.2f (range %.2f-%.2f)\n", what,
                    median(rates), *std::min_element(rates.begin(), rates.end()),
                    *std::max_element(rates.begin(), rates.end()), median(cpus),
                    *std::min_element(cpus.begin(), cpus.end()), *std::max_element(cpus.begin(), cpus.end()));
    }
};

}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "ours") == 0) return ours(std::strtoul(argv[2], nullptr, 10));
    if (argc == 4 && std::strcmp(argv[1], "flight") == 0)
        return flight(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
    int pairs = argc > 1 ? std::atoi(argv[1]) : 5;
    size_t checks = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
    size_t peerChecks = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : checks / 10;
    size_t inflight = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 32;
    if (pairs <= 0 || checks == 0 || peerChecks == 0 || inflight == 0) {
        std::fprintf(stderr, "usage: spf_bench [pairs] [checks] [python3-spf checks] [checks in flight], numbers "
                             "above 0\n");
        return 1;
    }
    std::string error = Support::isolate();
    if (!error.empty()) {
        std::fprintf(stderr, "spf_bench needs root for its network namespace: %s\n", error.c_str());
        return 1;
    }
    char pattern[] = "/tmp/zorvane-spf-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string directory = pattern;
    error = pointResolver(directory);
    if (!error.empty()) {
        std::fprintf(stderr, "spf_bench cannot point the resolver at its nameserver: %s\n", error.c_str());
        return 1;
    }
    pid_t server = startServer(directory);
    // nsd answers once it has read the zone
    bool ready = false;
    for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ready = check() == Zorvane::Dns::Spf2::pass;
    }
    if (!ready) {
        std::fprintf(stderr, "nsd did not answer; see %s/nsd.log\n", directory.c_str());
        kill(server, SIGTERM);
        return 1;
    }
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    std::string program(self, size_t(length));
    struct Contender
    {
        std::string name;
        std::vector<std::string> command;
        size_t checks;
        Figures figures;
    };
    std::vector<Contender> contenders = {
        {"ours, 1 at a time", {program, "ours", std::to_string(checks)}, checks, {}},
        {"ours, " + std::to_string(inflight) + " in flight",
         {program, "flight", std::to_string(checks), std::to_string(inflight)},
         checks,
         {}},
        {"python3-spf",
         {"/usr/bin/python3", SPF_PEER, serverAddress, client, sender, helo, std::to_string(peerChecks)},
         peerChecks,
         {}},
    };
#ifdef SPF_LIBSPF2_PEER
    contenders.push_back(
        {"libspf2, 1 at a time", {SPF_LIBSPF2_PEER, client, sender, helo, std::to_string(checks), "1"}, checks, {}});
    contenders.push_back({"libspf2, " + std::to_string(inflight) + " threads",
                          {SPF_LIBSPF2_PEER, client, sender, helo, std::to_string(checks), std::to_string(inflight)},
                          checks,
                          {}});
#else
    std::printf("libspf2 is not built (libspf2-dev): python3-spf alone, a floor, not a peer\n");
#endif
    std::printf("%zu checks of ours and libspf2, %zu of python3-spf per measurement; 7 DNS questions per check\n",
                checks, peerChecks);
    Comparison oneAtATime, inFlight, floorOne, floorFlight;
    auto rate = [](const Contender &c) { return double(c.checks) / c.figures.seconds; };
    auto cpu = [](const Contender &c) { return c.figures.cpu / double(c.checks); };
    // ours / theirs for the rate, theirs / ours for the CPU: above 1 favours ours
    auto compare = [&](Comparison &into, const Contender &ours, const Contender &theirs) {
        into.add(rate(ours) / rate(theirs), cpu(theirs) / cpu(ours));
        std::printf("  %s against %s: rate %.2f, CPU per check %.2f\n", ours.name.c_str(), theirs.name.c_str(),
                    into.rates.back(), into.cpus.back());
    };
    for (int pair = 1; pair <= pairs; ++pair) {
        std::printf("round %d, load %s\n", pair, load().c_str());
        // each contender goes first in turn
        for (size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender &contender = contenders[(size_t(pair) - 1 + turn) % contenders.size()];
            contender.figures = measured(contender.command);
            print(contender.name.c_str(), contender.figures, contender.checks);
        }
        bool passed = true;
        for (const Contender &contender : contenders) passed = passed && contender.figures.result == "pass";
        if (!passed) {
            std::fprintf(stderr, "a contender did not reach pass: its figures do not count\n");
            continue;
        }
        const Contender &one = contenders[0], &many = contenders[1], &python = contenders[2];
        if (contenders.size() > 4) {
            compare(oneAtATime, one, contenders[3]);
            compare(inFlight, many, contenders[4]);
        }
        compare(floorOne, one, python);
        compare(floorFlight, many, python);
    }
    std::printf("medians over the rounds (ours / theirs for the rate, theirs / ours for the CPU; above 1 favours "
                "ours):\n");
    oneAtATime.print("1 at a time against libspf2 1 at a time");
    inFlight.print(
        (std::to_string(inflight) + " in flight against libspf2 on " + std::to_string(inflight) + " threads").c_str());
    floorOne.print("1 at a time against python3-spf (floor)");
    floorFlight.print((std::to_string(inflight) + " in flight against python3-spf (floor)").c_str());
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::system(("rm -rf " + directory).c_str());
    return 0;
}
