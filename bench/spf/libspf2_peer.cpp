// The libspf2 side of bench/spf: runs the given number of checks of one
// client, sender and HELO name with Debian's libspf2 through its C API, on
// the given number of threads (each with a server of its own, one check at
// a time, as a threaded service would run them), and prints the seconds
// they took, the CPU seconds (user + system) they used and the result of
// the last check, on one line. libspf2 asks through the system's resolver
// without a cache of its own (SPF_DNS_RESOLV); the bench points the
// resolver's configuration at its nameserver.
//
//   spf_libspf2_peer <client> <sender> <helo> <checks> <threads>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
extern "C" {
#include <spf2/spf.h>
}
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

struct Check
{
    const char *client, *sender, *helo;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/** one check through the server; its result */
SPF_result_t check(SPF_server_t *server, const Check &what)
{
    SPF_request_t *request = SPF_request_new(server);
    SPF_request_set_ipv4_str(request, what.client);
    SPF_request_set_helo_dom(request, what.helo);
    SPF_request_set_env_from(request, what.sender);
    SPF_response_t *response = nullptr;
    SPF_request_query_mailfrom(request, &response);
    SPF_result_t result = response ? SPF_response_result(response) : SPF_RESULT_INVALID;
    if (response) SPF_response_free(response);
    SPF_request_free(request);
    return result;
}

/** checks taken from the shared count until none is left; the last result that was not pass, or pass */
SPF_result_t worker(const Check &what, std::atomic<long> &left)
{
    SPF_server_t *server = SPF_server_new(SPF_DNS_RESOLV, 0);
    SPF_result_t kept = SPF_RESULT_PASS;
    while (left.fetch_sub(1) > 0) {
        SPF_result_t result = check(server, what);
        if (result != SPF_RESULT_PASS) kept = result;
    }
    SPF_server_free(server);
    return kept;
}

}

int main(int argc, char *argv[])
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: spf_libspf2_peer client sender helo checks threads\n");
        return 2;
    }
    const Check what{argv[1], argv[2], argv[3]};
    std::atomic<long> left{std::atol(argv[4])};
    const int threads = std::max(1, std::atoi(argv[5]));
    std::vector<SPF_result_t> results(size_t(threads), SPF_RESULT_PASS);
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    for (int index = 0; index < threads; ++index)
        running.emplace_back([&, index] { results[size_t(index)] = worker(what, left); });
    for (std::thread &thread : running) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SPF_result_t result = SPF_RESULT_PASS;
    for (SPF_result_t each : results)
        if (each != SPF_RESULT_PASS) result = each;
    std::printf("%.6f %.6f %s\n", seconds, cpuSeconds() - cpu, SPF_strresult(result));
    return 0;
}
