#pragma once
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <strings.h>

#include "browse/client/context.h"
#include "browse/client/stats.h"
#include "http_rig.h"
#include "network/buffer.h"
#include "network/net_address.h"
#include "network/tcp_socket.h"
#include "openssl/ssl_context.h"
#include "resolver/jobs/resolver.h"
#include "support/rigs/resolving.h"

namespace ContextRig {

using Zorvane::Browse::Context;
using Zorvane::Network::Buffer;
using Zorvane::Network::TcpSocket;

/**
 *  An HTTP server on the test's loop that answers every request on a
 *  kept-alive connection, or holds the answers until release(). It counts
 *  the TCP connections it accepted and keeps every request head.
 */
struct Site
{
    struct Peer
    {
        Recorder recorder;
        std::unique_ptr<TcpSocket> socket;
        std::string input;
        bool ended = false;
    };

    LoopRig &rig;
    Recorder listening;
    TcpSocket socket;
    uint16_t port = 0;
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::string> requests;
    std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    /** when set, the bytes that answer a request head, instead of the response */
    std::function<std::string(const std::string &head)> answer;
    bool hold = false;
    std::vector<Peer *> held;

    /** with a server context, every accepted connection runs TLS */
    std::unique_ptr<Zorvane::OpenSSL::SslContext> tls;

    /** listens on the address and port (0: any free port) */
    Site(LoopRig &loop, const char *address = "127.0.0.1", uint16_t at = 0) : rig(loop), socket(loop.loop(), &listening)
    {
        listening.accepting = [this](TcpSocket *listener) { accept(listener); };
        if (!socket.listen(DNS::Ip(address), at, false)) throw std::runtime_error("listen failed");
        port = Zorvane::Network::SocketAddress(&socket).port();
    }

    void accept(TcpSocket *listener)
    {
        auto peer = std::make_unique<Peer>();
        Peer *raw = peer.get();
        raw->recorder.received = [this, raw](TcpSocket *, Buffer *buffer) {
            std::string chunk(buffer->size(), '\0');
            buffer->copyto(chunk.data(), 0, 0);
            buffer->shrink(chunk.size());
            raw->input += chunk;
            serve(raw);
        };
        raw->recorder.lost = raw->recorder.closed = [raw](TcpSocket *) { raw->ended = true; };
        raw->socket = std::make_unique<TcpSocket>(rig.loop(), listener, &raw->recorder);
        if (tls) raw->socket->startTls(*tls, 5., nullptr);
        peers.push_back(std::move(peer));
    }

    /** answers each complete request (head and Content-Length body) in the input */
    void serve(Peer *peer)
    {
        for (;;) {
            size_t end = peer->input.find("\r\n\r\n");
            if (end == std::string::npos) return;
            std::string head = peer->input.substr(0, end + 4);
            size_t length = 0;
            for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos; at += 2)
                if (strncasecmp(head.c_str() + at + 2, "content-length:", 15) == 0)
                    length = std::stoul(head.substr(at + 17));
            if (peer->input.size() < head.size() + length) return;
            peer->input.erase(0, head.size() + length);
            requests.push_back(head);
            if (hold) held.push_back(peer);
            else {
                const std::string reply = answer ? answer(head) : response;
                peer->socket->write(reply.data(), reply.size(), true);
            }
        }
    }

    /** sends the answers held back so far */
    void release()
    {
        hold = false;
        for (Peer *peer : held)
            if (!peer->ended) peer->socket->write(response.data(), response.size(), true);
        held.clear();
    }

    /** sends the oldest answer held back; the others stay held */
    void releaseOne()
    {
        if (held.empty()) return;
        Peer *peer = held.front();
        held.erase(held.begin());
        if (!peer->ended) peer->socket->write(response.data(), response.size(), true);
    }

    size_t accepted() const { return peers.size(); }

    /** connections that the client ended */
    size_t ended() const
    {
        size_t count = 0;
        for (auto &peer : peers) count += peer->ended;
        return count;
    }
};

/** the answers of the scripted DNS server: A and AAAA addresses per name, or an error code */
struct Zone
{
    std::map<std::string, std::vector<std::string>> a, aaaa;
    std::map<std::string, int> rcode;

    Support::DnsServer::Script script() const
    {
        return [zone = *this](const Support::DnsServer::Query &query) {
            using Support::DnsServer;
            auto error = zone.rcode.find(query.name);
            if (error != zone.rcode.end())
                return std::vector<DnsServer::Reply>{{DnsServer::answer(query, error->second)}};
            std::vector<std::string> records;
            auto &table = query.type == ns_t_a ? zone.a : zone.aaaa;
            auto found = table.find(query.name);
            if (found != table.end())
                for (auto &address : found->second)
                    records.push_back(query.type == ns_t_a ? DnsServer::a(query.name, address)
                                                           : DnsServer::aaaa(query.name, address));
            return std::vector<DnsServer::Reply>{{DnsServer::answer(query, 0, records)}};
        };
    }
};

/**
 *  A private network namespace with the scripted DNS server, a loop, the
 *  resolver over the test's resolv.conf and a client context bound to
 *  0.0.0.0 with its defaults.
 */
class Fixture : public Testing::Resolving
{
protected:
    std::unique_ptr<LoopRig> rig;
    std::unique_ptr<Zorvane::Dns::Resolver> resolver;
    std::unique_ptr<Context> context;

    void SetUp() override
    {
        Resolving::SetUp();
        if (HasFatalFailure()) return;
        rig = std::make_unique<LoopRig>();
        resolver = std::make_unique<Zorvane::Dns::Resolver>(rig->loop(), true);
        context = std::make_unique<Context>(rig->loop(), DNS::Ip("0.0.0.0"), *resolver);
    }

    void TearDown() override
    {
        // what still runs after the context (closing connections, lookups) finishes by itself on the loop
        context.reset();
        if (rig && !settle(30.)) ADD_FAILURE() << "the loop still had work 30 s after the context went";
        resolver.reset();
        rig.reset();
        Resolving::TearDown();
    }

    /** runs the loop until nothing is left on it (the tick aside); false when the time ran out first */
    bool settle(double seconds)
    {
        struct ev_loop *loop = rig->loop()->loop();
        ev_timer guard;
        bool expired = false;
        ev_timer_init(
            &guard,
            [](struct ev_loop *loop, ev_timer *timer, int) {
                *static_cast<bool *>(timer->data) = true;
                ev_break(loop, EVBREAK_ALL);
            },
            seconds, 0.);
        guard.data = &expired;
        ev_timer_start(loop, &guard);
        // the guard alone must not keep the loop running
        ev_unref(loop);
        ev_run(loop, 0);
        ev_ref(loop);
        ev_timer_stop(loop, &guard);
        return !expired;
    }

    /** a new resolver and context, after configure() changed the files they read */
    void restart()
    {
        context.reset();
        resolver = std::make_unique<Zorvane::Dns::Resolver>(rig->loop(), true);
        context = std::make_unique<Context>(rig->loop(), DNS::Ip("0.0.0.0"), *resolver);
    }

    /**
     *  Runs the loop until the condition holds; false when the time ran out.
     *  The ceiling lies far above what the event needs even on a loaded
     *  machine: it only bounds a test that has gone wrong.
     */
    bool until(const std::function<bool()> &done, double seconds = 60.) { return rig->runUntil(done, seconds); }

    /** the DNS queries the server has seen for the name and type */
    size_t queries(const std::string &name, uint16_t type) const
    {
        size_t count = 0;
        if (_server)
            for (auto &query : _server->queries()) count += query.name == name && query.type == type;
        return count;
    }
};

/** hands the client the request it waits for (see Client::operation); returns the request */
inline Zorvane::Browse::Operation *track(HttpRig::Client &client, Zorvane::Browse::Operation *operation)
{
    client.operation = operation;
    return operation;
}

/** the text of a URL to the host and port */
inline std::string url(const char *host, uint16_t port, const char *scheme = "http")
{
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + "/";
}

/** the host names of the context's queues, in order of creation */
inline std::vector<std::string> queues(const Context &context)
{
    std::vector<std::string> names;
    context.stats([&names](const Zorvane::Browse::Stats &stats) { names.push_back(stats.hostname().ascii()); });
    return names;
}

/** a Client that tells its last report: failed, expired, error, lost, closed, aborted, or completed */
inline bool ended(const HttpRig::Client &client)
{
    for (auto &event : client.events)
        if (event == "failed" || event == "expired" || event == "error" || event == "lost" || event == "closed" ||
            event == "aborted" || event == "completed")
            return true;
    return false;
}

/** the number of last reports a client heard: exactly one is right */
inline size_t finals(const HttpRig::Client &client)
{
    size_t count = 0;
    for (auto &event : client.events)
        count += event == "failed" || event == "expired" || event == "error" || event == "lost" || event == "closed" ||
                 event == "aborted" || event == "completed";
    return count;
}

}
