#include "browse/download/download.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <strings.h>

#include "browse/client/context.h"
#include "browse/connection/connection.h"
#include "browse/connection/header.h"
#include "browse/download/cache_policy.h"
#include "browse/download/downloader.h"
#include "browse/download/waiter.h"
#include "browse/url/reference.h"
#include "event/loop.h"
#include "network/http_success.h"

namespace Zorvane::Browse {

namespace {

constexpr char failed[] = "download failed";
constexpr char tooLarge[] = "download too large";
constexpr char cancelled[] = "operation cancelled";
constexpr unsigned notModified = 304;
constexpr unsigned switchingProtocols = 101;

bool within(unsigned code, unsigned first) { return code >= first && code < first + 100; }

/**
 *  A Location as browsers take it: tabs and line breaks left out, and the
 *  bytes that may stand nowhere in a URL (controls, space, '"', '<', '>',
 *  '`', and from 0x7F on) percent-encoded, so that "/a file" leads to
 *  "/a%20file" instead of failing the download.
 */
std::string browserForm(const char *location)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const char *at = location; *at; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte == '\t' || byte == '\r' || byte == '\n') continue;
        if (byte <= ' ' || byte >= 0x7F || byte == '"' || byte == '<' || byte == '>' || byte == '`') {
            text += '%';
            text += hex[byte >> 4];
            text += hex[byte & 0x0F];
        } else text += static_cast<char>(byte);
    }
    return text;
}

/**
 *  A Location that begins with a scheme as an absolute URL; every other one
 *  (also "/login?next=https://a/b", which holds a "://" further on) as a
 *  reference against the base; none when the result is no URL.
 */
std::optional<Url> locate(const Url &base, const char *value)
{
    const std::string text = browserForm(value);
    const char *location = text.c_str();
    if (schemeLength(location) != std::string_view::npos) {
        try {
            return Url(location, text.size());
        } catch (const std::runtime_error &) {}
    }
    try {
        return Url(base, location);
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
}

/** the request line and the keep-alive wish that every download sends */
void requestLine(Connection *connection, const char *method, const std::string &target)
{
    static constexpr char name[] = "connection", value[] = "keep-alive";
    connection->request(method, target.data(), target.size());
    connection->header(name, sizeof name - 1, value, sizeof value - 1);
}

}

Download::Download(Context *context, Url url, Downloader *downloader, size_t redirects, Cache *cache, size_t limit)
    : _context(context), _loop(context->loop()), _url(std::move(url)), _downloader(downloader), _redirects(redirects),
      _cache(cache), _limit(limit), _later(this)
{
    _context->enlist(this);
}

Download::~Download()
{
    if (_context != nullptr) _context->delist(this);
}

int Download::status() const
{
    // a peer's status of absurd length is read as the largest number: it must not turn negative
    return _code > unsigned(INT_MAX) ? INT_MAX : int(_code);
}

time_t Download::now() const { return time_t(ev_now(_loop->loop())); }

void Download::start()
{
    _starting = true;
    Event::Monitor self(this);
    proceed();
    if (self.valid()) _starting = false;
}

void Download::proceed()
{
    if (_cache == nullptr || posting()) return connect();
    _looking = true;
    Event::Monitor self(this);
    Operation *lookup = _cache->fetch(_url.str(), this);
    // a cache that answered at once has nothing left to abort
    if (self.valid() && _looking) _operation = lookup;
}

void Download::connect()
{
    if (_context == nullptr) return end(cancelled);
    _operation = _context->connect(_url, this);
}

bool Download::answer(const File &file)
{
    Event::Monitor self(this);
    if (Downloader *downloader = std::exchange(_downloader, nullptr)) downloader->onDownloaded(file);
    return self.valid();
}

bool Download::fail(int code, const char *message)
{
    Event::Monitor self(this);
    if (Downloader *downloader = std::exchange(_downloader, nullptr)) downloader->onFailed(code, message);
    return self.valid();
}

void Download::end(const char *message)
{
    _operation = nullptr;
    if (fail(0, message)) delete this;
}

void Download::cut()
{
    // the request tells onAborted, which is ignored: the download ends here
    if (Operation *operation = std::exchange(_operation, nullptr)) operation->abort();
    delete this;
}

std::string Download::target() const
{
    const Url::Pointers &pointers = _url.pointers();
    if (pointers.path() != nullptr) return std::string(pointers.path(), pointers.pathLength());
    if (pointers.query() != nullptr) return "/?" + std::string(pointers.query(), pointers.queryLength());
    return "/";
}

void Download::request(Connection *connection)
{
    requestLine(connection, "GET", target());
    const char *tag = _result ? _result.head().get("etag") : nullptr;
    if (tag != nullptr) connection->header("if-none-match", 13, tag, strlen(tag));
    connection->emptyline();
}

void Post::request(Connection *connection)
{
    if (!_posting) return Download::request(connection);
    requestLine(connection, "POST", target());
    const std::string &type = _data.type(), &body = _data.body();
    std::string length = std::to_string(body.size());
    connection->header("content-type", 12, type.data(), type.size());
    connection->header("content-length", 14, length.data(), length.size());
    connection->emptyline(body.data(), body.size());
}

void Download::onAvailable(Connection *connection) { request(connection); }

bool Download::redirect(const Header &header)
{
    const char *location = header.get("location");
    if (location == nullptr || _redirects == 0) return false;
    std::optional<Url> next = locate(_url, location);
    if (!next) return false;
    // what was asked for over TLS never continues without it
    if (Connector::scheme(_url) == Connector::Scheme::https && Connector::scheme(*next) != Connector::Scheme::https)
        return false;
    // the request of this hop goes, and with it the header: nothing of it is touched afterwards
    Operation *hop = std::exchange(_operation, nullptr);
    _url = std::move(*next);
    --_redirects;
    _result.reset();
    _taking = _revalidated = false;
    redirected();
    Event::Monitor self(this);
    if (hop != nullptr) hop->abort();
    if (self.valid()) proceed();
    return true;
}

void Download::onHeader(Connection *connection, const Header &header)
{
    // interim heads never come here: the connection skips them
    if (_downloader == nullptr) return;
    _code = header.code();
    // a 304 confirms a copy and leads nowhere, whatever fields it has
    if (within(_code, 300) && _code != notModified && redirect(header)) return;
    if (Network::httpSuccess(_code)) return take(connection, header);
    if (_code == notModified && _result && _result.head().get("etag") != nullptr) {
        _revalidated = true;
        _trusted = !connection->https() || connection->secure(true);
        // the rest of this response is nothing but its end
        answer(_result);
        return;
    }
    _result.reset();
    // after a 101 the peer speaks another protocol: nothing more of it is read
    if (fail(status(), failed) && _code == switchingProtocols) cut();
}

void Download::take(Connection *connection, const Header &header)
{
    // a body announced larger than the limit is not waited for
    if (header.framing(false) == Framing::length && header.contentLength() > _limit) {
        if (fail(status(), tooLarge)) cut();
        return;
    }
    auto members = std::make_shared<File::Members>(_url, header);
    members->reserve(members->text().size() + std::min(header.contentLength(), _limit));
    _result = Data(std::move(members));
    _taking = true;
    _trusted = !connection->https() || connection->secure(true);
}

void Download::onReceived(Connection *connection, const char *data, size_t size)
{
    (void)connection;
    if (!_taking || _downloader == nullptr) return;
    if (_result.body().size() + size > _limit) {
        if (fail(status(), tooLarge)) cut();
        return;
    }
    _result.members().append(data, size);
}

void Download::offer()
{
    if (_cache == nullptr || !_result || !(_taking || _revalidated) || !_trusted) return;
    time_t time = now();
    CachePolicy policy(_result.head(), time);
    if (!policy.storable(time)) return;
    _cache->store(_url.str(), _result.text().data(), _result.text().size(), policy.lifetime(time), new Waiter(_result));
}

void Download::onCompleted(Connection *connection)
{
    (void)connection;
    _operation = nullptr;
    Event::Monitor self(this);
    offer();
    if (!self.valid()) return;
    if (_downloader != nullptr && !(_taking ? answer(_result) : fail(status(), failed))) return;
    delete this;
}

void Download::onFailed(const char *text) { end(text); }

void Download::onExpired(Connection *connection)
{
    (void)connection;
    end("connection timed out");
}

void Download::onError(Connection *connection, const char *text)
{
    (void)connection;
    end(text);
}

void Download::onLost(Connection *connection)
{
    (void)connection;
    end("connection lost");
}

void Download::onClosed(Connection *connection)
{
    (void)connection;
    // a downloader left without an answer would wait for ever
    end("connection closed");
}

void Download::onAborted()
{
    // the download's own abort, or a redirect leaving a hop: nothing to do
    if (_operation == nullptr) return;
    end("operation aborted");
}

void Download::onFound(const std::string &url, const char *data, size_t size)
{
    (void)url;
    if (!_looking) return;
    _looking = false;
    _operation = nullptr;
    try {
        bool secure = Connector::scheme(_url) == Connector::Scheme::https;
        _result = Data(std::make_shared<File::Members>(_url, data, size, secure));
    } catch (const std::runtime_error &) {
        // a stored text that is no response is as good as none
        _result.reset();
        return connect();
    }
    time_t time = now();
    if (!CachePolicy(_result.head(), time).fresh(time)) return connect();
    if (!_starting) return deliver();
    _later.start(_loop->loop());
}

void Download::onNotFound(const std::string &url)
{
    (void)url;
    if (!_looking) return;
    _looking = false;
    _operation = nullptr;
    connect();
}

void Download::deliver()
{
    if (answer(_result)) delete this;
}

void Download::onIdle()
{
    _later.stop();
    deliver();
}

void Download::abort()
{
    _looking = false;
    if (Operation *operation = std::exchange(_operation, nullptr)) operation->abort();
    delete this;
}

}
