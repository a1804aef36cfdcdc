#pragma once
#include <memory>
#include <string>
#include <vector>

#include <arpa/nameser.h>
#include <gtest/gtest.h>

#include "support/fixtures/net_namespace.h"
#include "support/services/dns_server.h"
#include "support/services/dns_zone.h"

namespace Testing {

/**
 *  A network namespace of the test's own with the scripted DNS server on
 *  127.0.0.53 serving a zone that each test fills; checks ask that server
 *  only.
 */
class SpfZone : public ::testing::Test
{
protected:
    static constexpr const char *nameserver = "127.0.0.53";
    using Server = Support::DnsServer;

    Support::DnsZone _zone;
    std::unique_ptr<Server> _server;

    void SetUp() override
    {
        ASSERT_EQ(Support::isolate(), "") << "these tests need root to make a network namespace";
        _server = std::make_unique<Server>(nameserver, _zone.script());
    }

    void TearDown() override { _server.reset(); }

    /** a TXT record of one or more strings */
    void txt(const std::string &name, const std::vector<std::string> &strings)
    {
        _zone.add(name, ns_t_txt, Server::txt(name, strings));
    }
    void spf(const std::string &name, const std::string &record) { txt(name, {record}); }
    /**
     *  A record of the name made of ip4: terms up to the size in bytes (none
     *  of which needs a lookup), in TXT strings of 255 bytes; the address
     *  of its last term.
     */
    std::string addressTerms(const std::string &name, size_t size, const std::string &end)
    {
        std::string record = "v=spf1";
        std::string last;
        for (int index = 0; record.size() < size; ++index) {
            last = "10." + std::to_string(index / 250) + "." + std::to_string(index % 250) + ".1";
            record += " ip4:" + last;
        }
        record += end;
        std::vector<std::string> strings;
        for (size_t start = 0; start < record.size(); start += 255) strings.push_back(record.substr(start, 255));
        txt(name, strings);
        return last;
    }
    void a(const std::string &name, const std::string &address) { _zone.add(name, ns_t_a, Server::a(name, address)); }
    void aaaa(const std::string &name, const std::string &address)
    {
        _zone.add(name, ns_t_aaaa, Server::aaaa(name, address));
    }
    void mx(const std::string &name, uint16_t preference, const std::string &exchange)
    {
        _zone.add(name, ns_t_mx, Server::mx(name, preference, exchange));
    }
    void ptr(const std::string &name, const std::string &target)
    {
        _zone.add(name, ns_t_ptr, Server::ptr(name, target));
    }

    /** the questions the server was asked of a type */
    std::vector<std::string> asked(uint16_t type) const
    {
        std::vector<std::string> names;
        for (const Server::Query &query : _server->queries())
            if (query.type == type) names.push_back(query.name);
        return names;
    }
};

}
