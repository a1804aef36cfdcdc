#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "browse/client/connector.h"
#include "resolver/names/hostname.h"
#include "toolbox/keyed_hash.h"

namespace DNS {
class Context;
}

namespace Zorvane::Browse {

class Cache;
class Download;
class Downloader;
class PostData;
class Queue;
class Stats;

/**
 *  The HTTP client: a request for a URL (or a host, port and scheme) joins
 *  the queue of its host name; the host is resolved (A, then AAAA; an
 *  address literal is not looked up), every address is checked against the
 *  blacklist and whitelist right before it is connected to, and the request
 *  gets a kept-alive connection from the host's pool or a new one within the
 *  per-host and the total limit, moving on to the next address when a
 *  connection cannot be made. The handler then writes its request from
 *  onAvailable (see Connection) and hears the response.
 *
 *  Every handler hears exactly one last report, always from the loop: a
 *  failure found while connect() or add() runs is reported on the loop's
 *  next idle pass. Only a connection taken from the pool tells onAvailable
 *  from inside add(). Handlers may start and abort requests, and destroy the
 *  context, from inside any report.
 *
 *  Settings reach what is made afterwards: a request takes the per-host
 *  limit and the time limit in force when it is added (its wait for a
 *  connection has no bound of its own: what is ahead of it ends by its own
 *  deadline), a connection the time limit (from when it is made or reused,
 *  however long its request waited; further addresses share the first
 *  one's), headers, proxy and verification in force when it is made, and a
 *  host's queue the idle time in force when its first request came. A host's looked-up
 *  addresses serve new requests until their DNS TTL (within the TTL
 *  bounds) has passed; then the host is looked up again while what runs
 *  on the old addresses ends there.
 *
 *  The loop, the resolver, the cache and the proxy are the caller's and must
 *  outlive the context. Destroying the context fails every waiting request
 *  with "operation cancelled" (from the loop); what already runs finishes
 *  by itself without starting anything new.
 */
class Context : public Connector
{
private:
    friend class Queue;
    friend class Download;

    DNS::Context &_resolver;
    Cache *_cache;

    /** a queue and its place in the order of creation */
    struct Entry
    {
        Queue *queue;
        std::list<Queue *>::iterator place;
    };

    /** in order of creation */
    std::list<Queue *> _queues;

    /**
     *  The queues of each host name (its ASCII form in lower case), oldest
     *  first: at most one takes new requests, the others have failed or
     *  expired and finish what they have. Producers choose the names, so a
     *  request finds its host without walking the others, under a hash that
     *  no name can be chosen to collide in.
     */
    std::unordered_map<std::string, std::vector<Entry>, Toolbox::KeyedHash, std::equal_to<>> _hosts;

    /** the downloads under way, told when the context goes first */
    std::vector<Download *> _downloads;

    size_t _downloadLimit = 64 * 1024 * 1024;
    /** requests begin at successive addresses of their host; the requests added so far while on */
    bool _rotate = false;
    size_t _turn = 0;
    size_t _perhost = 2;
    double _idletime = 0.0;
    double _minimumTtl = 5.0;
    double _maximumTtl = 3600.0;

    /** the queues of the host, oldest first; null when it has none */
    const std::vector<Entry> *queues(const Dns::Hostname &host) const;

    /** a new queue joins the order of creation and its host's list */
    Queue *enroll(Queue *queue);

    /** the queue that serves the host; failed and expired queues are never reused */
    Queue *find(const Dns::Hostname &host) const;

    /** the expired queues of the host close their pools: new requests have a new queue */
    void retire(const Dns::Hostname &host, const Queue *current);

    /** sums a count over the queues of the host, failed and expired ones too */
    size_t sum(const Dns::Hostname &host, size_t (Queue::*count)() const) const;

    /** a queue is destroyed */
    void forget(Queue *queue);

    void enlist(Download *download) { _downloads.push_back(download); }
    void delist(Download *download);

public:
    /** local: the address that outgoing connections are bound to ("0.0.0.0", or none for any) */
    Context(Event::Loop *loop, const DNS::Ip &local, DNS::Context &resolver, Cache *cache = nullptr);
    Context(Event::Loop *loop, DNS::Context &resolver) : Context(loop, DNS::Ip(), resolver) {}
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    ~Context() override;

    /**
     *  A request for the URL's host and effective port, with TLS for
     *  "https://"; a scheme other than http and https fails with "Protocol
     *  not supported". The URL's host name is copied.
     */
    Operation *connect(const Url &url, Handler *handler);
    using Connector::connect;

    /**
     *  A request for the host and port; the result aborts it and stays valid
     *  until the handler has heard its last report.
     */
    Operation *add(Dns::Hostname host, uint16_t port, bool secure, Handler *handler);

    /**
     *  Aborts every request that waits for a connection of its host (beyond
     *  the per-host limit): each handler hears onAborted, from inside this
     *  call. Requests that hold a connection, or are being connected or
     *  looked up, go on. For a user that stops: what has not begun is handed
     *  back at once instead of waiting for its turn.
     */
    void abortWaiting();

    /**
     *  Fetches the whole document at the URL with GET for the downloader
     *  (which must outlive it or abort it), following at most redirects
     *  redirects. With a cache, a fresh stored copy answers without a
     *  request and a stale one is revalidated; responses are offered to it
     *  as their caching fields allow. The result aborts the download (the
     *  downloader then hears nothing) and stays valid, across every
     *  redirect, until the downloader has been answered. Every address of
     *  every hop passes the blacklist and the whitelist.
     */
    Operation *download(Url url, Downloader *downloader, size_t redirects);

    /** the same with POST of the data; never answered from the cache, and a redirect continues with GET */
    Operation *download(Url url, PostData data, Downloader *downloader, size_t redirects);

    /**
     *  Whether each request begins one address of its host further than the
     *  request before it (off by default: every request begins at the first).
     *  For a host of several servers of which one may accept connections and
     *  never answer (a frozen one): the time limit then ends a request, not
     *  every one, since the attempts on further addresses share the first's
     *  deadline.
     */
    void rotate(bool on) { _rotate = on; }

    /** the most bytes of a downloaded body; a larger one fails with "download too large"; default 64 MiB */
    void downloadLimit(size_t bytes) { _downloadLimit = bytes; }
    size_t downloadLimit() const { return _downloadLimit; }

    /** the downloads under way, answered or not */
    size_t downloads() const { return _downloads.size(); }

    /** the function is called with the counts of each host's queue, in order of creation */
    void stats(const std::function<void(const Stats &)> &function) const;

    /** the active requests (holding a connection, or within the per-host limit while the host is looked up) of the
     * host, and all of them */
    size_t connections(const Dns::Hostname &host) const;
    size_t connections() const;

    /** the requests of the host waiting for a connection, and all of them */
    size_t queue(const Dns::Hostname &host) const;
    size_t queue() const;

    /** seconds a request may take from when it is added to the end of its response; default 10 */
    void timelimit(double seconds) { _timelimit = seconds; }
    double timelimit() const { return _timelimit; }

    /** connections in total (active, pooled and closing); default 10 */
    void maximum(size_t connections) { _maximum = connections; }
    size_t maximum() const { return _maximum; }

    /** requests holding a connection per host, taken by each request when it is added; default 2 */
    void perhost(size_t connections) { _perhost = connections; }
    size_t perhost() const { return _perhost; }

    /** seconds a kept-alive connection waits in its host's pool; 0 (the default) closes it */
    void idletime(double seconds) { _idletime = seconds; }
    double idletime() const { return _idletime; }

    /** the bounds of the seconds that looked-up addresses are used for, whatever their TTL; 5 and 3600 */
    void minimumTtl(double seconds) { _minimumTtl = seconds; }
    double minimumTtl() const { return _minimumTtl; }
    void maximumTtl(double seconds) { _maximumTtl = seconds; }
    double maximumTtl() const { return _maximumTtl; }

    /** the proxy that connections go through, null (the default) for none */
    void proxy(const Proxy *proxy) { _proxy = proxy; }
    const Proxy *proxy() const { return _proxy; }

    /** appends a header line "name: value" sent with every request; throws "invalid header line" */
    void header(std::string_view line);
    const FixedHeaders &headers() { return resources().headers; }

    /**
     *  Appends ranges to the blacklist or whitelist, in the text form of
     *  IpAddresses ("192.168.0.0/16,127.0.0.1/32,[::1]:443"). A text that
     *  does not parse throws and changes nothing, so a typo stops start-up
     *  instead of leaving an address open.
     */
    void blacklist(std::string_view text);
    void whitelist(std::string_view text);
    void blacklist(const IpAddresses &addresses) { _blacklist.append(addresses); }
    void whitelist(const IpAddresses &addresses) { _whitelist.append(addresses); }
    const IpAddresses &blacklist() const { return _blacklist; }
    const IpAddresses &whitelist() const { return _whitelist; }

    /**
     *  Whether a TLS server must show a certificate that is trusted and valid
     *  for the host; a connection that fails the check fails like a refused
     *  one and the request moves on to the next address. Default on.
     */
    void verify(bool verify) { _verify = verify; }
    bool verify() const { return _verify; }

    /** the TLS context of all connections, for trusted authorities and client certificates */
    OpenSSL::SslContext &tls() { return resources().tls; }

    Event::Loop *loop() const { return _loop; }
    DNS::Context &resolver() const { return _resolver; }
    Cache *cache() const { return _cache; }
};

}
