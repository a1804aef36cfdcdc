#include "browse/client/context.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <stdexcept>

#include "browse/client/failure.h"
#include "browse/client/queue.h"
#include "browse/client/stats.h"
#include "browse/client/task.h"
#include "browse/download/download.h"
#include "browse/url/url.h"
#include "event/watchable.h"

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

/** the key of the host's queues: its ASCII form in lower case, as strcasecmp compares */
std::string key(const Dns::Hostname &host)
{
    const char *name = host.ascii();
    // no ASCII form holds a NUL: a host without one shares no queue with any that has one
    if (name == nullptr) return std::string(1, '\0');
    std::string result(name);
    for (char &c : result)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return result;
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
    // a queue destroyed meanwhile finds itself in no list
    _hosts.clear();
    std::list<Queue *> queues;
    queues.swap(_queues);
    for (Queue *queue : queues) queue->orphan(cancelled);
}

const std::vector<Context::Entry> *Context::queues(const Dns::Hostname &host) const
{
    auto it = _hosts.find(key(host));
    return it == _hosts.end() ? nullptr : &it->second;
}

Queue *Context::enroll(Queue *queue)
{
    _queues.push_back(queue);
    _hosts[key(queue->hostname())].push_back(Entry{queue, std::prev(_queues.end())});
    return queue;
}

void Context::forget(Queue *queue)
{
    auto host = _hosts.find(key(queue->hostname()));
    if (host == _hosts.end()) return;
    std::vector<Entry> &entries = host->second;
    auto it =
        std::find_if(entries.begin(), entries.end(), [queue](const Entry &entry) { return entry.queue == queue; });
    if (it == entries.end()) return;
    _queues.erase(it->place);
    entries.erase(it);
    if (entries.empty()) _hosts.erase(host);
}

Queue *Context::find(const Dns::Hostname &host) const
{
    // a host has one live queue and those that finish what they have: a short list
    if (const std::vector<Entry> *entries = queues(host))
        for (const Entry &entry : *entries)
            if (!entry.queue->failed() && !entry.queue->expired()) return entry.queue;
    return nullptr;
}

void Context::retire(const Dns::Hostname &host, const Queue *current)
{
    // a queue may destroy itself in retire(): the list changes meanwhile
    std::vector<Queue *> stale;
    if (const std::vector<Entry> *entries = queues(host))
        for (const Entry &entry : *entries)
            if (entry.queue != current && entry.queue->expired()) stale.push_back(entry.queue);
    for (Queue *queue : stale) queue->retire();
}

size_t Context::sum(const Dns::Hostname &host, size_t (Queue::*count)() const) const
{
    size_t total = 0;
    if (const std::vector<Entry> *entries = queues(host))
        for (const Entry &entry : *entries) total += (entry.queue->*count)();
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
            if (queue == nullptr) queue = enroll(new Queue(this, address));
        } else {
            queue = enroll(new Queue(this, host));
            queue->lookup(_resolver);
            retire(host, queue);
        }
    }
    // may tell the handler onAvailable: nothing of the context is used afterwards
    // each request of a rotating context begins one address further than the one before
    size_t first = _rotate ? _turn++ : 0;
    return queue->add(new Task(queue, port, secure, _perhost, _timelimit, handler, first));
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
    std::deque<Event::Monitor> monitors;
    std::vector<Queue *> queues(_queues.begin(), _queues.end());
    for (Queue *queue : queues) monitors.emplace_back(queue);
    for (size_t i = 0; i < queues.size(); ++i)
        if (monitors[i].valid()) queues[i]->abortWaiting();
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
