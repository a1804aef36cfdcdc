#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace Support {

/**
 *  A scripted DNS server on port 53 of one loopback address, over UDP and
 *  TCP, run by a thread of its own. For each query the script returns the
 *  replies to send (none: the server stays silent). Meant for a network
 *  namespace the test made (see net_namespace.h).
 */
class DnsServer
{
public:
    struct Query
    {
        uint16_t id = 0;
        std::string name;
        uint16_t type = 0;
        bool tcp = false;
        /** the client's source port */
        uint16_t port = 0;
        std::string bytes;
        /** when it arrived */
        std::chrono::steady_clock::time_point at;
    };

    struct Reply
    {
        std::string bytes;
        /** the port it is sent from: another than 53 makes it a spoof */
        uint16_t from = 53;
        /** how often it is sent */
        int copies = 1;
        /** the address it is sent from: empty for the server's own, another makes it a spoof */
        std::string address{};
    };

    using Script = std::function<std::vector<Reply>(const Query &)>;

private:
    std::string _address;
    Script _script;
    int _udp = -1;
    int _listener = -1;
    int _wake[2] = {-1, -1};
    mutable std::mutex _mutex;
    std::vector<Query> _queries;
    std::thread _thread;

    void run();
    void reply(const Query &query, int tcp, const sockaddr *peer, unsigned peerlength);

public:
    /** throws std::runtime_error when the sockets cannot be bound; without tcp, connections are refused */
    DnsServer(const std::string &address, Script script, bool tcp = true);
    DnsServer(const DnsServer &) = delete;
    DnsServer &operator=(const DnsServer &) = delete;
    ~DnsServer();

    /** the queries received so far, in order */
    std::vector<Query> queries() const;

    /** the first question of a message, or false when it does not read */
    static bool question(const std::string &message, std::string &name, uint16_t &type);

    /** an answer to the query: same id and question, QR, RD copied, RA, the rcode and flags given, then the records */
    static std::string answer(const Query &query, int rcode = 0, const std::vector<std::string> &records = {},
                              bool truncated = false);

    /** the same answer with another id */
    static std::string withId(std::string message, uint16_t id);

    /** a record: owner name, type, class IN, TTL and data */
    static std::string record(const std::string &owner, uint16_t type, uint32_t ttl, const std::string &data);
    static std::string a(const std::string &owner, const std::string &address, uint32_t ttl = 300);
    static std::string aaaa(const std::string &owner, const std::string &address, uint32_t ttl = 300);
    static std::string cname(const std::string &owner, const std::string &target, uint32_t ttl = 300);
    static std::string ptr(const std::string &owner, const std::string &target, uint32_t ttl = 300);
    static std::string ns(const std::string &owner, const std::string &target, uint32_t ttl = 300);
    static std::string mx(const std::string &owner, uint16_t preference, const std::string &exchange,
                          uint32_t ttl = 300);
    /** each string gets its length byte */
    static std::string txt(const std::string &owner, const std::vector<std::string> &strings, uint32_t ttl = 300);
    static std::string tlsa(const std::string &owner, uint8_t usage, uint8_t selector, uint8_t matching,
                            const std::string &data, uint32_t ttl = 300);

    /** a record made by the helpers above with another class (3 CH, 255 ANY) in place of IN */
    static std::string inClass(std::string record, uint16_t dnsclass);

    /** the message with the AD bit set: the server vouches for the answer */
    static std::string authenticated(std::string message);

    /** a name in wire form without compression */
    static std::string encode(const std::string &name);
};

}
