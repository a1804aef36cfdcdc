#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <strings.h>

#include "browse/client/operation.h"
#include "browse/download/cache.h"
#include "browse/download/downloader.h"
#include "browse/download/file.h"
#include "support/rigs/socket_rig.h"

namespace DownloadRig {

/**
 *  A scripted HTTP server on 127.0.0.1 on a thread of its own, so that it
 *  also serves a client that blocks its caller. One connection at a time:
 *  it reads one request (head and Content-Length body), writes what the
 *  script makes of the head and closes. An empty answer holds the request
 *  until the client goes away. Thread-safe to read through its accessors.
 */
class ScriptedPeer
{
public:
    using Script = std::function<std::string(const std::string &head)>;

private:
    RawListener _listener;
    Script _script;
    mutable std::mutex _mutex;
    std::vector<std::string> _requests;
    size_t _ended = 0;
    std::atomic<bool> _stopping{false};
    std::thread _thread;

    /** waits until the descriptor is readable; false when the peer is stopping */
    bool readable(int fd)
    {
        while (!_stopping) {
            pollfd item{fd, POLLIN, 0};
            if (::poll(&item, 1, 50) > 0) return true;
        }
        return false;
    }

    /** the request head and body, empty when the client went before sending one */
    std::string request(int fd)
    {
        std::string input;
        char buffer[4096];
        for (;;) {
            size_t end = input.find("\r\n\r\n");
            if (end != std::string::npos && input.size() >= end + 4 + length(input.substr(0, end + 4)))
                return input.substr(0, end + 4);
            if (!readable(fd)) return {};
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return {};
            input.append(buffer, size_t(got));
        }
    }

    static size_t length(const std::string &head)
    {
        for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos; at += 2)
            if (strncasecmp(head.c_str() + at + 2, "content-length:", 15) == 0) return std::stoul(head.substr(at + 17));
        return 0;
    }

    void serve(int fd)
    {
        std::string head = request(fd);
        if (head.empty()) return;
        std::string answer = _script(head);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _requests.push_back(head);
        }
        if (!answer.empty()) return sendAll(fd, answer);
        // held: the client ends it
        char byte;
        while (readable(fd) && ::recv(fd, &byte, 1, 0) > 0) {}
        std::lock_guard<std::mutex> lock(_mutex);
        ++_ended;
    }

public:
    explicit ScriptedPeer(Script script) : _script(std::move(script))
    {
        _thread = std::thread([this] {
            while (readable(_listener.fd)) {
                int fd = _listener.accept();
                if (fd < 0) continue;
                serve(fd);
                ::close(fd);
            }
        });
    }
    ScriptedPeer(const ScriptedPeer &) = delete;
    ~ScriptedPeer()
    {
        _stopping = true;
        _thread.join();
    }

    uint16_t port() const { return _listener.port; }

    /** "http://127.0.0.1:port" followed by the path */
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _requests;
    }

    /** held requests whose client went away */
    size_t ended() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _ended;
    }
};

/** a response with the given status line, extra field lines (each with its CRLF) and body */
inline std::string response(const std::string &status, const std::string &fields, const std::string &body)
{
    return "HTTP/1.1 " + status + "\r\n" + fields + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

/** the request line of a head */
inline std::string line(const std::string &head) { return head.substr(0, head.find("\r\n")); }

/** records what a download reported */
struct Receiver : Zorvane::Browse::Downloader
{
    std::vector<std::string> events;
    Zorvane::Browse::File file;
    int code = -1;
    std::string message;
    std::function<void()> hook;

    void onDownloaded(const Zorvane::Browse::File &downloaded) override
    {
        events.push_back("downloaded");
        file = downloaded;
        if (hook) hook();
    }
    void onFailed(int failure, const char *text) override
    {
        events.push_back("failed");
        code = failure;
        message = text;
        if (hook) hook();
    }
    bool answered() const { return !events.empty(); }
};

/** a cache in memory that answers at once */
struct MemoryCache : Zorvane::Browse::Cache
{
    std::map<std::string, std::string> entries;
    std::map<std::string, int64_t> lifetimes;
    size_t fetches = 0;

    Zorvane::Browse::Operation *fetch(const std::string &url, Fetcher *fetcher) override
    {
        ++fetches;
        auto found = entries.find(url);
        if (found == entries.end()) fetcher->onNotFound(url);
        else fetcher->onFound(url, found->second.data(), found->second.size());
        return nullptr;
    }

    void store(const std::string &url, const char *data, size_t size, int64_t lifetime, Storer *storer) override
    {
        entries[url] = std::string(data, size);
        lifetimes[url] = lifetime;
        storer->onStored(url);
    }
};

}

namespace DownloadRig {

/** a cache that answers only when the test says so, through the lookup it handed out */
struct LaterCache : Zorvane::Browse::Cache
{
    struct Lookup : Zorvane::Browse::Operation
    {
        Fetcher *fetcher;
        bool aborted = false;
        explicit Lookup(Fetcher *waiting) : fetcher(waiting) {}
        void abort() override { aborted = true; }
    };
    std::vector<std::unique_ptr<Lookup>> lookups;
    size_t stored = 0;

    Zorvane::Browse::Operation *fetch(const std::string &, Fetcher *fetcher) override
    {
        lookups.push_back(std::make_unique<Lookup>(fetcher));
        return lookups.back().get();
    }
    void store(const std::string &url, const char *, size_t, int64_t, Storer *storer) override
    {
        ++stored;
        storer->onStored(url);
    }
};

}
