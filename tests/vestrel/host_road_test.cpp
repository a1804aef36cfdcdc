// The vestrel program against hooks that strain one host's road: a hook
// that answers early and stops reading, and a burst for a host that must
// be looked up first. The real broker in a private virtual host, vestrel
// as a process, a raw hook on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <strings.h>

#include "json/value.h"
#include "support/fixtures/child_process.h"
#include "support/fixtures/command.h"
#include "support/fixtures/eventually.h"
#include "support/rigs/socket_rig.h"
#include "support/services/vestrel_configuration.h"
#include "support/services/vestrel_topology.h"

using namespace std::chrono_literals;
using Support::ChildProcess;
using Support::eventually;
using Support::VestrelConfiguration;
using Support::VestrelTopology;
using Zorvane::JSON::Value;

namespace {

constexpr auto patience = 30s;

/** a request body at least this large is answered before it has arrived */
constexpr size_t largeBody = 64 * 1024;

/**
 *  A web hook on 127.0.0.1 with a thread per connection. A request with a
 *  large body is answered at once with "Connection: close", and then the
 *  hook reads nothing more and keeps the connection open until it goes;
 *  any other request is read whole and answered 200 on a kept-alive
 *  connection.
 */
class EarlyHook
{
    RawListener _listener{64};
    std::mutex _mutex;
    std::condition_variable _stopped;
    bool _stopping = false;
    std::list<std::thread> _workers;
    std::set<int> _open;
    std::thread _acceptor;

    /** the value of the Content-Length line of a head, 0 without one */
    static size_t length(const std::string &head)
    {
        for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos; at += 2)
            if (strncasecmp(head.c_str() + at + 2, "content-length:", 15) == 0) return std::stoul(head.substr(at + 17));
        return 0;
    }

    void serve(int fd)
    {
        for (;;) {
            std::string head = readHead(fd);
            if (head.empty()) return;
            size_t size = length(head);
            if (size >= largeBody) {
                sendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                ++early;
                std::unique_lock<std::mutex> lock(_mutex);
                _stopped.wait(lock, [this] { return _stopping; });
                return;
            }
            // a receive of nothing with MSG_WAITALL would wait for a byte
            if (size > 0 && readExactly(fd, size).size() != size) return;
            ++served;
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
    }

public:
    std::atomic<size_t> early{0}, served{0};

    EarlyHook()
    {
        // a small window: most of a large body stays with the sender
        int small = 4096;
        setsockopt(_listener.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        _acceptor = std::thread([this] {
            for (;;) {
                int fd = _listener.accept();
                std::lock_guard<std::mutex> lock(_mutex);
                if (fd < 0 || _stopping) {
                    if (fd >= 0) ::close(fd);
                    return;
                }
                _open.insert(fd);
                _workers.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    EarlyHook(const EarlyHook &) = delete;
    ~EarlyHook()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
            for (int fd : _open) shutdown(fd, SHUT_RDWR);
        }
        _stopped.notify_all();
        shutdown(_listener.fd, SHUT_RDWR);
        _acceptor.join();
        for (auto &worker : _workers) worker.join();
        for (int fd : _open) ::close(fd);
    }

    uint16_t port() const { return _listener.port; }
};

/** vestrel on the topology, stopped with TERM at the end (status 0, no sanitizer report) */
struct Vestrel
{
    VestrelConfiguration &configuration;
    ChildProcess process;

    explicit Vestrel(VestrelConfiguration &configuration)
        : configuration(configuration), process(VESTREL_PROGRAM, configuration.arguments())
    {}
    ~Vestrel()
    {
        if (process.running()) {
            EXPECT_EQ(process.stop(), 0) << trace();
        }
    }

    std::string trace() const { return configuration.log() + process.errors(); }
};

std::string instruction(const std::string &url, const std::string &id, const std::string &body)
{
    return R"({"url": ")" + url + R"(", "data": ")" + body + R"(", "content-type": "text/plain", "id": ")" + id +
           R"("})";
}

/** a raw hook on 127.0.0.1 and vestrel's configuration for it, with at most that many calls per host */
struct Road
{
    VestrelTopology topology;
    EarlyHook hook;
    VestrelConfiguration configuration{topology, "127.0.0.1"};

    Road(const char *perHost, const char *overflow)
    {
        configuration.set("max-simultaneous", perHost);
        configuration.set("use-overflow-queues", overflow);
    }

    std::string url(const std::string &host, const std::string &path) const
    {
        return "http://" + host + ":" + std::to_string(hook.port()) + path;
    }
};

/** a counter of the metrics page, -1 without it */
long long counter(const VestrelConfiguration &configuration, const std::string &name)
{
    std::string metrics = Support::command("curl -s --max-time 5 '" + configuration.metricsUrl("/metrics") + "'");
    std::string prefix = "\nvestrel_" + name + " ";
    size_t at = metrics.find(prefix);
    return at == std::string::npos ? -1 : std::stoll(metrics.substr(at + prefix.size()));
}

}

TEST(HostRoad, HookThatAnswersEarlyAndStopsReadingDoesNotHoldItsHost)
{
    Road road("1", "false");
    auto &[topology, hook, configuration] = road;
    configuration.set("timeout", "20");
    Vestrel vestrel(configuration);
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience)) << vestrel.trace();

    std::string url = road.url("127.0.0.1", "/hook");
    // more than the kernel holds for the sender: the rest stays in vestrel's own output
    std::string large(6 << 20, 'x');
    // two large bodies the hook answers early, then small ones for the same host
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(topology.publish(instruction(url, std::to_string(i), i < 2 ? large : "")));
    ASSERT_TRUE(topology.waitForCount(VestrelTopology::successKey, 4, patience))
        << vestrel.trace() << " early " << hook.early << " served " << hook.served;
    EXPECT_EQ(hook.early, 2u);
    EXPECT_EQ(hook.served, 2u);
    EXPECT_EQ(topology.count(VestrelTopology::failureKey), 0u);
    EXPECT_EQ(topology.count(VestrelTopology::delayedKey), 0u);
    EXPECT_TRUE(eventually([&] { return topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
}

TEST(HostRoad, BurstForAHostBeingLookedUpParksNothing)
{
    Road road("20", "true");
    auto &[topology, hook, configuration] = road;
    // a name, not an address: the host is looked up before the first call
    std::string url = road.url("localhost", "/burst");
    constexpr int count = 30;
    // waiting before vestrel starts, the instructions arrive in one burst
    for (int i = 0; i < count; ++i) ASSERT_TRUE(topology.publish(instruction(url, std::to_string(i), "x")));
    Vestrel vestrel(configuration);
    ASSERT_TRUE(topology.waitForCount(VestrelTopology::successKey, count, patience)) << vestrel.trace();
    EXPECT_EQ(hook.served, size_t(count));
    EXPECT_EQ(counter(configuration, "overflow_published"), 0) << vestrel.trace();
    EXPECT_EQ(counter(configuration, "main_consumed"), count);
}
