// Answers the requests of one download with arbitrary responses from a
// server on loopback, one response per connection, so that redirects
// (Location, relative or not, to the same server) and caching fields
// (ETag, Cache-Control, Expires, Date) take their turns, with a cache in
// memory that may already hold an arbitrary stored text for the first URL.
// The download may be a POST and may be aborted when a given connection
// comes. Whatever the bytes, the downloader hears at most one report (none
// after the abort), a body is never larger than what was sent, the
// download ends by itself and nothing is left behind (the sanitizers
// watch). Only the server's own address and port are allowed, so no
// Location leads anywhere else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "browse/client/context.h"
#include "browse/client/operation.h"
#include "browse/client/stats.h"
#include "browse/connection/post_data.h"
#include "browse/download/cache.h"
#include "browse/download/downloader.h"
#include "browse/download/file.h"
#include "browse/url/url.h"
#include "event/loop.h"
#include "resolver/jobs/resolver.h"

using namespace Zorvane::Browse;

namespace {

// the inputs: a flag byte, then parts separated by this mark
constexpr std::string_view mark = "\n--\n";
constexpr unsigned useCache = 1, usePost = 2;
constexpr unsigned abortShift = 2, abortMask = 3;

void check(bool condition)
{
    if (!condition) std::abort();
}

struct Receiver : Downloader
{
    int reports = 0;
    size_t body = 0;

    void onDownloaded(const File &file) override
    {
        ++reports;
        check(file.valid());
        body = file.body().size();
    }
    void onFailed(int code, const char *message) override
    {
        ++reports;
        check(message != nullptr && code >= 0);
    }
};

struct MemoryCache : Cache
{
    std::map<std::string, std::string> entries;

    Operation *fetch(const std::string &url, Fetcher *fetcher) override
    {
        auto found = entries.find(url);
        if (found == entries.end()) fetcher->onNotFound(url);
        else fetcher->onFound(url, found->second.data(), found->second.size());
        return nullptr;
    }
    void store(const std::string &url, const char *data, size_t size, int64_t lifetime, Storer *storer) override
    {
        (void)lifetime;
        entries[url] = std::string(data, size);
        storer->onStored(url);
    }
};

/** the server: each connection gets the next response, then the end of the server's side */
struct Server
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    uint16_t port = 0;
    ev_io watcher{};
    std::vector<std::string_view> responses;
    size_t next = 0;
    std::vector<int> accepted;
    std::function<void()> onAccepted;

    Server()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        check(::listen(fd, 16) == 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        ev_io_init(&watcher, accept, fd, EV_READ);
        watcher.data = this;
    }

    static void accept(struct ev_loop *, ev_io *watcher, int)
    {
        auto *server = static_cast<Server *>(watcher->data);
        int peer = ::accept4(server->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        server->accepted.push_back(peer);
        if (server->next < server->responses.size()) {
            std::string_view answer = server->responses[server->next++];
            while (!answer.empty()) {
                ssize_t sent = ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
                if (sent <= 0) break;
                answer.remove_prefix(size_t(sent));
            }
        }
        // the request may still be unread: the descriptor stays open until the run ends
        ::shutdown(peer, SHUT_WR);
        if (server->onAccepted) server->onAccepted();
    }

    void closeAll()
    {
        for (int peer : accepted) ::close(peer);
        accepted.clear();
    }
};

std::vector<std::string_view> split(std::string_view input)
{
    std::vector<std::string_view> parts;
    for (;;) {
        size_t at = input.find(mark);
        parts.push_back(input.substr(0, at));
        if (at == std::string_view::npos) return parts;
        input.remove_prefix(at + mark.size());
    }
}

/** only the server's own address and port may be connected to, so no Location leads anywhere else */
Context *configured(Context *context, uint16_t port)
{
    context->timelimit(2.);
    context->blacklist("0.0.0.0/0,::/0");
    context->whitelist("127.0.0.1/32:" + std::to_string(port));
    return context;
}

bool busy(const Context &context)
{
    size_t queues = 0;
    context.stats([&queues](const Stats &) { ++queues; });
    return queues > 0 || context.live() > 0 || context.delayed() > 0 || context.downloads() > 0;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto *loop = new Zorvane::Event::ThreadLoop();
    static auto *resolver = new Zorvane::Dns::Resolver(loop, false);
    static auto *server = new Server();
    // made once: a context's TLS context and certificate store are too costly for every run
    static auto *cache = new MemoryCache();
    static auto *cached = configured(new Context(loop, DNS::Ip("0.0.0.0"), *resolver, cache), server->port);
    static auto *plain = configured(new Context(loop, DNS::Ip("0.0.0.0"), *resolver, nullptr), server->port);

    if (size < 1) return 0;
    unsigned flags = data[0];
    std::vector<std::string_view> parts = split(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));

    Context &context = flags & useCache ? *cached : *plain;
    cache->entries.clear();
    std::string first = "http://127.0.0.1:" + std::to_string(server->port) + "/a/b?c";
    // with a cache, the first part is what it holds for the first URL
    if (flags & useCache) cache->entries[first] = std::string(parts.front());
    server->responses.assign(parts.begin() + ((flags & useCache) ? 1 : 0), parts.end());
    server->next = 0;

    Receiver receiver;
    Operation *operation = nullptr;
    bool aborted = false;
    size_t abortAt = (flags >> abortShift) & abortMask;
    server->onAccepted = [&] {
        if (abortAt == 0 || server->accepted.size() != abortAt || receiver.reports > 0 || aborted) return;
        aborted = true;
        operation->abort();
    };
    ev_io_start(loop->loop(), &server->watcher);
    if (flags & usePost) operation = context.download(Url(first), PostData("text/plain", "x"), &receiver, 3);
    else operation = context.download(Url(first), &receiver, 3);
    while (busy(context)) ev_run(loop->loop(), EVRUN_ONCE);
    ev_io_stop(loop->loop(), &server->watcher);
    server->onAccepted = nullptr;
    server->closeAll();

    check(receiver.reports <= 1);
    check(!aborted || receiver.reports == 0);
    check(receiver.body <= size);
    return 0;
}
