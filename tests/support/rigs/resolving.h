#pragma once
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <ev.h>
#include <gtest/gtest.h>

#include "dns/context.h"
#include "dns/extractor.h"
#include "dns/lib_ev.h"
#include "dns/message.h"
#include "dns/operation.h"
#include "dns/record.h"
#include "support/fixtures/net_namespace.h"
#include "support/services/dns_server.h"

namespace Testing {

/** where the scripted server listens inside the test's namespace */
inline const char *serverAddress = "127.0.0.53";

/** records what a lookup reported and stops the loop */
struct Recorder : DNS::Handler
{
    struct ev_loop *loop = nullptr;
    std::vector<std::string> events;
    std::vector<DNS::Ip> addresses;
    int rcode = -1;
    std::chrono::steady_clock::time_point at;
    const DNS::Operation *operation = nullptr;

    void done(const DNS::Operation *op, const std::string &event)
    {
        operation = op;
        events.push_back(event);
        at = std::chrono::steady_clock::now();
        if (loop) ev_break(loop, EVBREAK_ONE);
    }

    void onResolved(const DNS::Operation *op, const DNS::Response &response) override
    {
        rcode = response.rcode();
        for (uint16_t index = 0; index < response.records(ns_s_an); ++index) {
            DNS::Answer answer(response, index);
            if (answer.type() == ns_t_a || answer.type() == ns_t_aaaa) addresses.push_back(DNS::extract(answer));
            if (answer.type() == ns_t_ptr) events.push_back(std::string("ptr ") + DNS::PTR(response, answer).target());
        }
        done(op, "resolved");
    }
    void onFailure(const DNS::Operation *op, int code) override
    {
        rcode = code;
        done(op, "failure " + std::to_string(code));
    }
    void onTimeout(const DNS::Operation *op) override { done(op, "timeout"); }
    void onCancelled(const DNS::Operation *op) override { done(op, "cancelled"); }
};

/**
 *  A fresh network and mount namespace per test, with a resolv.conf and a
 *  hosts file of the test's own over the system's, a scripted server on
 *  127.0.0.53 and a private libev loop.
 */
class Resolving : public ::testing::Test
{
protected:
    std::string _directory;
    struct ev_loop *_loop = nullptr;
    std::unique_ptr<DNS::LibEv> _libev;
    std::unique_ptr<Support::DnsServer> _server;

    void SetUp() override
    {
        std::string error = Support::isolate();
        ASSERT_EQ(error, "") << "these tests need root to make a network namespace";
        char pattern[] = "/tmp/zorvane-dns-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _directory = pattern;
        _loop = ev_loop_new(0);
        _libev = std::make_unique<DNS::LibEv>(_loop, true);
        configure("nameserver 127.0.0.53\noptions timeout:1 attempts:2\n", "127.0.0.1 localhost\n");
        ASSERT_EQ(Support::bindMount(_directory + "/resolv.conf", "/etc/resolv.conf"), "");
        ASSERT_EQ(Support::bindMount(_directory + "/hosts", "/etc/hosts"), "");
    }

    void TearDown() override
    {
        Support::unmount("/etc/resolv.conf");
        Support::unmount("/etc/hosts");
        _server.reset();
        _libev.reset();
        if (_loop) ev_loop_destroy(_loop);
        if (!_directory.empty()) std::system(("rm -rf " + _directory).c_str());
    }

    /** rewrites the two files that stand over /etc/resolv.conf and /etc/hosts (in place: the mounts show the new text)
     */
    void configure(const std::string &resolvconf, const std::string &hosts)
    {
        std::ofstream(_directory + "/resolv.conf", std::ios::trunc) << resolvconf;
        std::ofstream(_directory + "/hosts", std::ios::trunc) << hosts;
    }

    void serve(Support::DnsServer::Script script, bool tcp = true)
    {
        _server.reset();
        _server = std::make_unique<Support::DnsServer>(serverAddress, std::move(script), tcp);
    }

    /** runs the loop until a recorder stops it, at most the given seconds */
    void run(double seconds = 10.0)
    {
        ev_timer guard;
        ev_timer_init(
            &guard, [](struct ev_loop *loop, ev_timer *, int) { ev_break(loop, EVBREAK_ALL); }, seconds, 0.0);
        ev_timer_start(_loop, &guard);
        ev_run(_loop, 0);
        ev_timer_stop(_loop, &guard);
    }

    /** a script that answers every A query with the address */
    static Support::DnsServer::Script answering(const std::string &address)
    {
        return [address](const Support::DnsServer::Query &query) {
            std::vector<std::string> records;
            if (query.type == ns_t_a) records.push_back(Support::DnsServer::a(query.name, address));
            return std::vector<Support::DnsServer::Reply>{{Support::DnsServer::answer(query, 0, records)}};
        };
    }
};

}
