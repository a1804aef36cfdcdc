#pragma once
#include <cstddef>
#include <ctime>
#include <string>

#include "browse/client/handler.h"
#include "browse/client/operation.h"
#include "browse/connection/post_data.h"
#include "browse/download/cache.h"
#include "browse/download/file.h"
#include "browse/url/url.h"
#include "event/handlers.h"
#include "event/idle_watcher.h"
#include "event/watchable.h"

namespace Zorvane::Browse {

class Context;
class Downloader;

/**
 *  One document fetched with GET: answered from the cache while a stored
 *  copy is fresh, revalidated with its entity tag when it is not, following
 *  redirects (at most the number given; never from https to http), and
 *  handed to the downloader as a File, or its failure told. Interim heads
 *  (1xx but 101) are passed over: the final head decides.
 *
 *  The download is also the Operation its user holds, one object for the
 *  whole redirect chain: abort() ends whatever hop is under way, and the
 *  downloader then hears nothing. The handle is valid until the downloader
 *  has been answered. Owned by itself: it deletes itself when its last
 *  request ends (after the answer it only finishes that request) or in
 *  abort(). The context tells it when it is destroyed first; a redirect
 *  or a revalidation after that fails with "operation cancelled".
 */
class Download : public Handler,
                 public Cache::Fetcher,
                 public Operation,
                 private Event::IdleHandler,
                 public Event::Watchable
{
private:
    Context *_context;
    Event::Loop *_loop;
    Url _url;

    /** null once it has been answered */
    Downloader *_downloader;

    Data _result;
    size_t _redirects;
    Cache *_cache;

    /** the cache lookup or the request under way, null between them */
    Operation *_operation = nullptr;

    /** the most body bytes taken */
    size_t _limit;

    /** the cache has not answered the lookup yet */
    bool _looking = false;

    /** inside the context's download(): the caller has no handle yet, so nothing may be answered */
    bool _starting = false;

    /** the result is a response's own (its body is being taken), or a stored copy the server confirmed */
    bool _taking = false;
    bool _revalidated = false;

    /** the connection of the response may feed the cache: plain, or TLS with a certificate valid for the host */
    bool _trusted = false;

    /** the status of the response being read */
    unsigned _code = 0;

    /** answers a fresh stored copy found inside download() from the loop */
    Event::IdleWatcher _later;

    /** the status of the response being read, as the downloader hears it */
    int status() const;

    /** the loop time in whole seconds */
    time_t now() const;

    /** asks the cache (GET with a cache) or connects */
    void proceed();
    void connect();

    /** the downloader hears its report; false when that destroyed the download */
    bool answer(const File &file);
    bool fail(int code, const char *message);

    /** a report from the last request: tells the downloader if still unanswered, then the download goes */
    void end(const char *message);

    /** the response is not to be read further: the request is aborted and the download goes */
    void cut();

    /** a 2xx response: its head becomes the result, its body follows */
    void take(Connection *connection, const Header &header);

    /** offers the result to the cache when the rules allow */
    void offer();

    /** the fresh stored copy goes to the downloader */
    void deliver();

    void onIdle() override;

protected:
    /** a POST turns into a GET when redirected */
    virtual bool posting() const { return false; }
    virtual void redirected() {}

    /** writes the GET request, conditional when a stored copy has an entity tag */
    virtual void request(Connection *connection);

    /** what the request line asks for: the path and query, "/" without a path */
    std::string target() const;

    ~Download() override;

public:
    Download(Context *context, Url url, Downloader *downloader, size_t redirects, Cache *cache, size_t limit);
    Download(const Download &) = delete;
    Download &operator=(const Download &) = delete;

    /** the first step, from the context's download() */
    void start();

    /** the context is being destroyed */
    void orphan() { _context = nullptr; }

    /** follows a redirect response; false when it is not to be followed */
    bool redirect(const Header &header);

    void abort() override;

    // the request's reports
    void onFailed(const char *text) override;
    void onExpired(Connection *connection) override;
    void onAvailable(Connection *connection) override;
    void onHeader(Connection *connection, const Header &header) override;
    void onReceived(Connection *connection, const char *data, size_t size) override;
    void onCompleted(Connection *connection) override;
    void onError(Connection *connection, const char *text) override;
    void onLost(Connection *connection) override;
    void onClosed(Connection *connection) override;
    void onAborted() override;

    // the cache's answers
    void onFound(const std::string &url, const char *data, size_t size) override;
    void onNotFound(const std::string &url) override;
};

/**
 *  A download that sends its data with POST. It is never answered from the
 *  cache, though its response is offered to it; a redirect continues with
 *  a GET.
 */
class Post : public Download
{
private:
    PostData _data;
    bool _posting = true;

    bool posting() const override { return _posting; }
    void redirected() override { _posting = false; }
    void request(Connection *connection) override;

public:
    Post(Context *context, Url url, PostData data, Downloader *downloader, size_t redirects, Cache *cache, size_t limit)
        : Download(context, std::move(url), downloader, redirects, cache, limit), _data(std::move(data))
    {}
};

}
