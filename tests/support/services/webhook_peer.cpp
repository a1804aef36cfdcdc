#include "support/services/webhook_peer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "httpd/server/descriptions.h"
#include "openssl/connection.h"
#include "openssl/functions.h"
#include "openssl/ssl_context.h"

namespace Support {

namespace {

constexpr int backlog = 128;
constexpr size_t readSize = 16384;
// a head or body larger than this is refused: the peer is a test fixture, not a store
constexpr size_t maximumHead = 65536;
constexpr size_t maximumBody = 64u << 20;
constexpr const char *headEnd = "\r\n\r\n";
constexpr const char *whiteSpace = " \t";

bool sameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(whiteSpace);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(whiteSpace);
    return text.substr(first, last - first + 1);
}

// whether a comma-separated header value holds the token, in any letter case
bool holdsToken(const std::string &value, const std::string &token)
{
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        if (sameName(trimmed(value.substr(start, comma - start)), token)) return true;
        start = comma + 1;
    }
    return false;
}

// a request head that cannot be served, answered with its status
struct Refusal
{
    int status;
    const char *text;
};

// parses the head (without its empty line) into the request; throws Refusal
void parseHead(const std::string &head, WebhookRequest &request)
{
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos)
        throw Refusal{400, "malformed request line"};
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    request.version = line.substr(second + 1);
    if (request.method.empty() || request.target.empty() || request.version.rfind("HTTP/1.", 0) != 0)
        throw Refusal{400, "malformed request line"};
    while (lineEnd != std::string::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos || line.find_first_of(whiteSpace) < colon)
            throw Refusal{400, "malformed header line"};
        request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
}

}

std::string WebhookRequest::header(const std::string &name) const
{
    for (const auto &[key, value] : headers)
        if (sameName(key, name)) return value;
    return {};
}

std::vector<std::string> WebhookRequest::values(const std::string &name) const
{
    std::vector<std::string> found;
    for (const auto &[key, value] : headers)
        if (sameName(key, name)) found.push_back(value);
    return found;
}

/** the byte stream of one connection, plain or through TLS; the descriptor stays with the caller */
struct WebhookPeer::Stream
{
    int fd;
    std::unique_ptr<Zorvane::OpenSSL::Connection> tls;

    Stream(int fd, const Zorvane::OpenSSL::SslContext *context) : fd(fd)
    {
        if (context) tls = std::make_unique<Zorvane::OpenSSL::Connection>(*context, fd, nullptr);
    }

    // false when the client did not complete the TLS handshake
    bool handshake()
    {
        if (!tls) return true;
        bool done = Zorvane::OpenSSL::SSL_do_handshake(tls->ssl()) == 1;
        if (!done) Zorvane::OpenSSL::ERR_clear_error();
        return done;
    }

    // appends what arrives; false at the end of the stream or on failure
    bool read(std::string &into)
    {
        char block[readSize];
        int got =
            tls ? Zorvane::OpenSSL::SSL_read(tls->ssl(), block, sizeof block) : int(::recv(fd, block, sizeof block, 0));
        if (got <= 0) {
            if (tls) Zorvane::OpenSSL::ERR_clear_error();
            return false;
        }
        into.append(block, size_t(got));
        return true;
    }

    bool write(const std::string &data)
    {
        size_t sent = 0;
        while (sent < data.size()) {
            int result = tls ? Zorvane::OpenSSL::SSL_write(tls->ssl(), data.data() + sent, int(data.size() - sent))
                             : int(::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL));
            if (result <= 0) {
                if (tls) Zorvane::OpenSSL::ERR_clear_error();
                return false;
            }
            sent += size_t(result);
        }
        return true;
    }
};

WebhookPeer::WebhookPeer(const std::string &address, uint16_t port)
{
    listen(address, port);
    start();
}

WebhookPeer::WebhookPeer(const std::string &address, uint16_t port, const TestCa::Issued &certificate)
{
    _tls = std::make_unique<Zorvane::OpenSSL::SslContext>(certificate.certificate.c_str(), certificate.key.c_str());
    if (_tls->check_private_key() != 1)
        throw std::runtime_error("webhook peer: cannot use the certificate " + certificate.certificate);
    listen(address, port);
    start();
}

void WebhookPeer::listen(const std::string &address, uint16_t port)
{
    _address = address;
    sockaddr_storage storage{};
    socklen_t length;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        throw std::runtime_error("webhook peer: not an IP address: " + address);
    }
    _listener = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
        ::listen(_listener, backlog) != 0) {
        std::string error = std::strerror(errno);
        if (_listener >= 0) ::close(_listener);
        throw std::runtime_error("webhook peer: cannot listen on " + address + ": " + error);
    }
    getsockname(_listener, reinterpret_cast<sockaddr *>(&storage), &length);
    _port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
}

void WebhookPeer::start()
{
    if (::pipe2(_wake, O_CLOEXEC) != 0) {
        ::close(_listener);
        throw std::runtime_error("webhook peer: no pipe");
    }
    _acceptor = std::thread([this] { accept(); });
}

WebhookPeer::~WebhookPeer()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        // blocked reads and writes of the connections end with the shutdown
        for (int fd : _open) ::shutdown(fd, SHUT_RDWR);
    }
    _changed.notify_all();
    char stop = 0;
    if (::write(_wake[1], &stop, 1) != 1) ::shutdown(_listener, SHUT_RDWR);
    _acceptor.join();
    // no thread is added once the acceptor has ended
    for (Worker &worker : _workers) worker.thread.join();
    ::close(_listener);
    ::close(_wake[0]);
    ::close(_wake[1]);
}

std::string WebhookPeer::url(const std::string &path, const std::string &host) const
{
    std::string name = host;
    if (name.empty()) name = _address.find(':') == std::string::npos ? _address : "[" + _address + "]";
    return std::string(tls() ? "https://" : "http://") + name + ":" + std::to_string(_port) + path;
}

void WebhookPeer::answer(Rule rule)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _rule = std::move(rule);
}

void WebhookPeer::answer(int status, std::chrono::milliseconds delay, const std::string &body)
{
    answer([status, delay, body](const WebhookRequest &) {
        WebhookReply reply;
        reply.status = status;
        reply.delay = delay;
        reply.body = body;
        return reply;
    });
}

std::vector<WebhookRequest> WebhookPeer::requests() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
}

size_t WebhookPeer::count() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests.size();
}

bool WebhookPeer::waitFor(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, limit, [&] { return _requests.size() >= count; });
}

void WebhookPeer::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _requests.clear();
}

size_t WebhookPeer::connections() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _connections;
}

size_t WebhookPeer::open() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _open.size();
}

size_t WebhookPeer::peak() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _peak;
}

bool WebhookPeer::pause(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(_mutex);
    return !_changed.wait_for(lock, delay, [this] { return _stopping; });
}

void WebhookPeer::accept()
{
    while (true) {
        pollfd watch[2] = {{_listener, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watch[1].revents) return;
        sockaddr_storage client{};
        socklen_t length = sizeof client;
        int fd = ::accept4(_listener, reinterpret_cast<sockaddr *>(&client), &length, SOCK_CLOEXEC);
        if (fd < 0) continue;
        char text[INET6_ADDRSTRLEN] = "";
        uint16_t port;
        if (client.ss_family == AF_INET) {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&client);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&client);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping) {
            ::close(fd);
            return;
        }
        _open.insert(fd);
        _peak = std::max(_peak, _open.size());
        size_t number = ++_connections;
        for (auto worker = _workers.begin(); worker != _workers.end();) {
            if (!worker->done) {
                ++worker;
                continue;
            }
            worker->thread.join();
            worker = _workers.erase(worker);
        }
        Worker &worker = _workers.emplace_back();
        worker.thread = std::thread([this, &worker, fd, address = std::string(text), port, number] {
            serve(fd, address, port, number);
            worker.done = true;
        });
    }
}

void WebhookPeer::serve(int fd, std::string address, uint16_t port, size_t number)
{
    try {
        Stream stream(fd, _tls.get());
        if (stream.handshake()) converse(stream, address, port, number);
    } catch (const std::exception &) {
        // a connection the TLS layer could not take is closed like any other
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // closed under the lock, so that the destructor never shuts down a reused number
    _open.erase(fd);
    ::close(fd);
}

void WebhookPeer::converse(Stream &stream, const std::string &address, uint16_t port, size_t number)
{
    std::string buffer;
    while (true) {
        size_t end;
        while ((end = buffer.find(headEnd)) == std::string::npos) {
            if (buffer.size() > maximumHead) {
                stream.write("HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
                             "close\r\n\r\n");
                return;
            }
            if (!stream.read(buffer)) return;
        }
        WebhookRequest request;
        request.head = buffer.substr(0, end + 4);
        request.peerAddress = address;
        request.peerPort = port;
        request.connection = number;
        size_t length = 0;
        try {
            parseHead(buffer.substr(0, end), request);
            std::string encoding = request.header("Transfer-Encoding");
            if (!encoding.empty() && !sameName(encoding, "identity"))
                throw Refusal{501, "transfer codings are not supported"};
            // two different lengths would let the client frame the body otherwise than this peer does
            for (const std::string &length : request.values("Content-Length"))
                if (length != request.header("Content-Length")) throw Refusal{400, "conflicting Content-Length"};
            std::string declared = request.header("Content-Length");
            if (!declared.empty()) {
                if (declared.find_first_not_of("0123456789") != std::string::npos || declared.size() > 12)
                    throw Refusal{400, "malformed Content-Length"};
                length = std::stoull(declared);
                if (length > maximumBody) throw Refusal{413, "body too large"};
            }
        } catch (const Refusal &refusal) {
            std::string text = std::string(refusal.text) + "\n";
            stream.write("HTTP/1.1 " + std::to_string(refusal.status) + " " +
                         Zorvane::Httpd::Descriptions::instance().text(refusal.status) +
                         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
                         "\r\nConnection: close\r\n\r\n" + text);
            return;
        }
        buffer.erase(0, end + 4);
        // a client that asks first (curl does for larger bodies) would otherwise wait a second
        if (buffer.size() < length && holdsToken(request.header("Expect"), "100-continue") &&
            !stream.write("HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        while (buffer.size() < length)
            if (!stream.read(buffer)) return;
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        request.arrival = std::chrono::system_clock::now();

        Rule rule;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            rule = _rule;
            _requests.push_back(request);
        }
        _changed.notify_all();
        WebhookReply reply = rule ? rule(request) : WebhookReply{};
        if (reply.delay.count() > 0 && !pause(reply.delay)) return;
        if (reply.hangUp) return;

        std::string connection = request.header("Connection");
        bool keep =
            request.version == "HTTP/1.1" ? !holdsToken(connection, "close") : holdsToken(connection, "keep-alive");
        keep = keep && !reply.close;
        std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                             Zorvane::Httpd::Descriptions::instance().text(reply.status) + "\r\n";
        answer += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
        for (const auto &[name, value] : reply.headers) answer += name + ": " + value + "\r\n";
        if (!keep) answer += "Connection: close\r\n";
        answer += "\r\n" + reply.body;
        if (!stream.write(answer) || !keep) return;
    }
}

}
