#include "browse/client/context.h"

#include <algorithm>
#include <stdexcept>

#include <strings.h>

#include "browse/client/failure.h"
#include "browse/client/queue.h"
#include "browse/client/stats.h"
#include "browse/client/task.h"
#include "browse/download/download.h"
#include "browse/url/url.h"

namespace Zorvane::Browse {

namespace {

constexpr char cancelled[] = "operation cancelled";

/** the address that an address literal stands for, bracketed or not */
bool literal(const char *name, DNS::Ip &address)
{
    if (name == nullptr) return false;
    std::string text(name);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    try {
        address = DNS::Ip(text.c_str());
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}

/** the ASCII forms are the same, ignoring case */
bool same(const Dns::Hostname &one, const Dns::Hostname &other)
{
    const char *a = one.ascii(), *b = other.ascii();
    if (a == nullptr || b == nullptr) return a == b;
    return strcasecmp(a, b) == 0;
}

}

Context::Context(Event::Loop *loop, const DNS::Ip &local, DNS::Context &resolver, Cache *cache)
    : Connector(loop, local), _resolver(resolver), _cache(cache)
{}

Context::~Context()
{
    // what a download does next needs the context: a redirect or revalidation will fail
    for (Download *download : _downloads) download->orphan();
    _downloads.clear();
    // each queue leaves the list as it is destroyed
    std::vector<Queue *> queues;
    queues.swap(_queues);
    for (Queue *queue : queues) queue->orphan(cancelled);
}

void Context::forget(Queue *queue)
{
    auto it = std::find(_queues.begin(), _queues.end(), queue);
    if (it != _queues.end()) _queues.erase(it);
}

Queue *Context::find(const Dns::Hostname &host) const
{
    for (Queue *queue : _queues)
        if (!queue->failed() && !queue->expired() && same(queue->hostname(), host)) return queue;
    return nullptr;
}

void Context::retire(const Dns::Hostname &host, const Queue *current)
{
    // a queue may destroy itself in retire(): the list changes meanwhile
    std::vector<Queue *> stale;
    for (Queue *queue : _queues)
        if (queue != current && queue->expired() && same(queue->hostname(), host)) stale.push_back(queue);
    for (Queue *queue : stale) queue->retire();
}

size_t Context::sum(const Dns::Hostname &host, size_t (Queue::*count)() const) const
{
    size_t total = 0;
    for (const Queue *queue : _queues)
        if (same(queue->hostname(), host)) total += (queue->*count)();
    return total;
}

void Context::delist(Download *download)
{
    auto it = std::find(_downloads.begin(), _downloads.end(), download);
    if (it != _downloads.end()) _downloads.erase(it);
}

Operation *Context::download(Url url, Downloader *downloader, size_t redirects)
{
    auto *download = new Download(this, std::move(url), downloader, redirects, _cache, _downloadLimit);
    download->start();
    return download;
}

Operation *Context::download(Url url, PostData data, Downloader *downloader, size_t redirects)
{
    auto *download = new Post(this, std::move(url), std::move(data), downloader, redirects, _cache, _downloadLimit);
    download->start();
    return download;
}

Operation *Context::connect(const Url &url, Handler *handler)
{
    switch (scheme(url)) {
    case Scheme::http: return add(url.hostname(), url.effectiveport(), false, handler);
    case Scheme::https: return add(url.hostname(), url.effectiveport(), true, handler);
    default: return new Failure(_loop, "Protocol not supported", handler);
    }
}

Operation *Context::add(Dns::Hostname host, uint16_t port, bool secure, Handler *handler)
{
    Queue *queue = find(host);
    if (queue == nullptr) {
        DNS::Ip address;
        if (literal(host.ascii(), address)) {
            // its name is the address's canonical text, so that every spelling shares it
            queue = find(Dns::Hostname(Queue::canonical(address).c_str(), false));
            if (queue == nullptr) _queues.push_back(queue = new Queue(this, address));
        } else {
            _queues.push_back(queue = new Queue(this, host));
            queue->lookup(_resolver);
            retire(host, queue);
        }
    }
    // may tell the handler onAvailable: nothing of the context is used afterwards
    return queue->add(new Task(queue, port, secure, _perhost, _timelimit, handler));
}

void Context::stats(const std::function<void(const Stats &)> &function) const
{
    for (const Queue *queue : _queues) function(Stats(*queue));
}

size_t Context::connections(const Dns::Hostname &host) const { return sum(host, &Queue::active); }

size_t Context::connections() const
{
    size_t sum = 0;
    for (const Queue *queue : _queues) sum += queue->active();
    return sum;
}

void Context::abortWaiting()
{
    // a queue leaves the list when its last request is gone
    std::vector<Queue *> queues = _queues;
    for (Queue *queue : queues)
        if (std::find(_queues.begin(), _queues.end(), queue) != _queues.end()) queue->abortWaiting();
}

size_t Context::queue(const Dns::Hostname &host) const { return sum(host, &Queue::waiting); }

size_t Context::queue() const
{
    size_t sum = 0;
    for (const Queue *queue : _queues) sum += queue->waiting();
    return sum;
}

void Context::header(std::string_view line) { resources().headers.add(line.data(), line.size()); }

void Context::blacklist(std::string_view text) { _blacklist.append(IpAddresses(text.data(), text.size())); }

void Context::whitelist(std::string_view text) { _whitelist.append(IpAddresses(text.data(), text.size())); }

}
