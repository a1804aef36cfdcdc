#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fixtures/test_ca.h"

namespace Zorvane::OpenSSL {
class SslContext;
}

namespace Support {

/** one request as a WebhookPeer received it */
struct WebhookRequest
{
    std::string method, target, version;
    /** the head as it arrived, request line and header lines, up to and including the empty line */
    std::string head;
    /** the header lines in arrival order: names as sent, values without the white space around them */
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /** when the whole request (head and body) had arrived */
    std::chrono::system_clock::time_point arrival;
    /** the client's address in text form and its port */
    std::string peerAddress;
    uint16_t peerPort = 0;
    /** the peer numbers its connections from 1: the requests of one kept-alive connection share the number */
    size_t connection = 0;

    /** the value of the first header line with that name, in any letter case; empty when there is none */
    std::string header(const std::string &name) const;
    /** the values of every header line with that name, in arrival order */
    std::vector<std::string> values(const std::string &name) const;
    bool has(const std::string &name) const { return !values(name).empty(); }
};

/** how a WebhookPeer answers one request */
struct WebhookReply
{
    int status = 200;
    /** how long the peer waits before it answers (or hangs up) */
    std::chrono::milliseconds delay{0};
    std::string body;
    /** extra header lines of the answer */
    std::vector<std::pair<std::string, std::string>> headers;
    /** the connection is closed after the answer */
    bool close = false;
    /** nothing is answered: the connection is closed after the delay */
    bool hangUp = false;
};

/**
 *  A programmable web hook for tests: listens on a loopback address (port
 *  0 picks a free one), over plain TCP or TLS with a certificate of the
 *  test CA, and serves on threads of its own (one for accepting, one per
 *  connection), so the program under test may live in this process or in
 *  another. Every request is recorded before it is answered; the rule
 *  decides the answer (by default 200 at once, with an empty body).
 *  Connections are kept alive as HTTP/1.1 says. Any thread may call the
 *  operations; the rule runs on a connection's thread, so it must be safe
 *  to call from there. The destructor closes every connection and joins
 *  the threads. Construction throws std::runtime_error when the address
 *  cannot be bound or the certificate not loaded.
 */
class WebhookPeer
{
public:
    using Rule = std::function<WebhookReply(const WebhookRequest &)>;

    explicit WebhookPeer(const std::string &address = "127.0.0.2", uint16_t port = 0);
    /** over TLS, with a certificate issued by a TestCa (its files must stay while the peer runs) */
    WebhookPeer(const std::string &address, uint16_t port, const TestCa::Issued &certificate);
    WebhookPeer(const WebhookPeer &) = delete;
    WebhookPeer &operator=(const WebhookPeer &) = delete;
    ~WebhookPeer();

    const std::string &address() const { return _address; }
    uint16_t port() const { return _port; }
    bool tls() const { return _tls != nullptr; }

    /**
     *  The URL of a path on this peer: "http://<address>:<port><path>", or
     *  "https://" for a TLS peer; host replaces the address (a name that
     *  the certificate carries and the client resolves to the address).
     */
    std::string url(const std::string &path = "/", const std::string &host = "") const;

    /** replaces the rule for the requests that arrive from now on */
    void answer(Rule rule);
    /** every request gets this status, after the delay, with this body */
    void answer(int status, std::chrono::milliseconds delay = {}, const std::string &body = {});

    /** a copy of the requests recorded so far, in arrival order */
    std::vector<WebhookRequest> requests() const;
    size_t count() const;
    /** waits until at least count requests arrived; false when the time ran out first */
    bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    /** forgets the recorded requests */
    void clear();

    /** the number of connections accepted so far */
    size_t connections() const;
    /** the number of connections open now, and the most that were open at once */
    size_t open() const;
    size_t peak() const;

private:
    struct Stream;

    std::string _address;
    uint16_t _port = 0;
    int _listener = -1;
    // written to by the destructor to wake the accepting thread
    int _wake[2] = {-1, -1};
    std::unique_ptr<Zorvane::OpenSSL::SslContext> _tls;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    bool _stopping = false;
    Rule _rule;
    std::vector<WebhookRequest> _requests;
    size_t _connections = 0;
    size_t _peak = 0;
    // the descriptors of open connections, shut down by the destructor to end blocked reads
    std::set<int> _open;
    // the connections' threads: only the accepting thread touches the list
    // (it joins the finished ones), and the destructor once that has ended
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Worker> _workers;
    std::thread _acceptor;

    void listen(const std::string &address, uint16_t port);
    void start();
    void accept();
    void serve(int fd, std::string address, uint16_t port, size_t number);
    void converse(Stream &stream, const std::string &address, uint16_t port, size_t number);
    // waits for the delay; false when the peer is stopping
    bool pause(std::chrono::milliseconds delay);
};

}
