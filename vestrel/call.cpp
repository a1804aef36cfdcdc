#include "vestrel/call.h"

#include <cmath>
#include <ctime>
#include <exception>
#include <iterator>
#include <new>
#include <optional>

#include <arpa/inet.h>
#include <ev.h>
#include <strings.h>

#include "browse/connection/connection.h"
#include "browse/connection/header.h"
#include "browse/url/log_text.h"
#include "dns/printable.h"
#include "network/http_success.h"
#include "vestrel/digest.h"
#include "vestrel/global_log.h"
#include "vestrel/nonce.h"
#include "vestrel/request_body.h"
#include "vestrel/signature.h"

using Zorvane::Browse::Connection;
using Zorvane::JSON::Value;

namespace {

// headers that vestrel writes itself, and those that frame the message or concern only one hop:
// an instruction that sent them would contradict what the request really is
constexpr const char *reservedHeaders[] = {
    "Host",      "Date",    "Content-Length",    "Content-Type", "Digest",
    "Signature", "X-nonce", "Transfer-Encoding", "Connection",
};

// the skipped headers of a call that get a line of their own; the rest share one
constexpr size_t skippedLogged = 8;

const char *reserved(const char *name)
{
    for (const char *header : reservedHeaders)
        if (strcasecmp(name, header) == 0) return "vestrel writes that header itself";
    return nullptr;
}

}

Call::Call(Zorvane::Event::Loop *loop, double start, const SigningKey &key, std::shared_ptr<Instruction> instruction,
           Finished finished)
    : _loop(loop), _start(start), _key(key), _instruction(std::move(instruction)), _finished(std::move(finished))
{}

Call::~Call()
{
    if (_aborted) return;
    try {
        _instruction->result("time", Value(static_cast<int64_t>(_start)));
        _instruction->result("duration", Value(duration()));
    } catch (...) {}
    // the callback may release the instruction: the last holder settles its delivery
    try {
        if (_finished) _finished(_instruction->url(), static_cast<int>(_status));
    } catch (...) {}
    _finished = nullptr;
    _instruction.reset();
}

double Call::duration() const { return ev_now(_loop->loop()) - _start; }

std::string Call::target(const Zorvane::Browse::Url &url)
{
    const auto &pointers = url.pointers();
    if (pointers.path() != nullptr) {
        std::string path(pointers.path(), pointers.pathLength());
        return path.empty() || path[0] != '/' ? "/" + path : path;
    }
    if (pointers.query() != nullptr) return "/?" + std::string(pointers.query(), pointers.queryLength());
    return "/";
}

std::string Call::head(const Zorvane::Browse::Header &header)
{
    if (header.text() == nullptr) return std::string();
    std::string head(header.text(), header.size());
    // parsing wrote a zero over the colon after each name and over the CR of each line end
    for (const auto &line : header.lines()) {
        size_t colon = size_t(line.name() - header.text()) + line.nameLength();
        size_t cr = size_t(line.value() - header.text()) + line.valueLength();
        if (colon < head.size()) head[colon] = ':';
        if (cr < head.size()) head[cr] = '\r';
    }
    // a zero byte the server sent itself does not belong in a JSON text that others read as C strings
    std::erase(head, '\0');
    return head;
}

std::string Call::date(double time)
{
    static constexpr const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t seconds = static_cast<time_t>(time);
    // the requests of one second share the text: written once, not per request
    thread_local std::optional<time_t> written;
    thread_local std::string text;
    if (written == seconds) return text;
    struct tm utc
    {};
    gmtime_r(&seconds, &utc);
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
             months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    text = buffer;
    written = seconds;
    return text;
}

void Call::failed(const char *error, const std::string &logged)
{
    // a call that gave way for want of memory made no attempt: the closed connection's report is no failure
    if (_aborted) return;
    _status = 0;
    _instruction->result("error", error ? Value(error) : Value());
    // the HTTP client's message may quote an address too
    global::log.proxy(global::warning) << "Failed call to: " << Zorvane::Browse::LogText(_instruction->url())
                                       << Zorvane::Browse::LogText(logged) << " Duration: " << duration() << std::endl;
}

std::string Call::body(std::string &contentType, std::string &digest)
{
    // made when the instruction was read, beside the loop
    std::string content;
    if (_instruction->takeBody(content, contentType, digest)) return content;
    // measured when the instruction was read: made at once in room of that size
    return RequestBody::build(_instruction->message(), contentType, _instruction->body().bytes);
}

Call::Headers Call::instructionHeaders() const
{
    Headers headers;
    size_t skipped = 0;
    auto skip = [this, &skipped](const char *name, const char *reason) {
        // an instruction may hold many thousands: a line for each would multiply it in the log
        if (++skipped > skippedLogged) return;
        global::log.proxy(global::warning)
            << "Skipped header \"" << Zorvane::Browse::LogText(name)
            << "\" of call to: " << Zorvane::Browse::LogText(_instruction->url()) << ", " << reason << std::endl;
    };
    _instruction->headers(
        [&](const char *name, const char *value) {
            if (const char *reason = reserved(name)) skip(name, reason);
            else headers.emplace_back(name, value);
        },
        skip);
    if (skipped > skippedLogged)
        global::log.proxy(global::warning)
            << "Skipped " << skipped - skippedLogged
            << " more headers of call to: " << Zorvane::Browse::LogText(_instruction->url()) << std::endl;
    return headers;
}

void Call::sign(Headers &headers, const std::string &path, const std::string &content, std::string digest) const
{
    // the instruction's own headers travel only signed, and are signed too
    Headers extra = instructionHeaders();
    // made with the body as the instruction was read, unless memory ran out there
    if (digest.empty()) digest = Digest(content.data(), content.size()).value();
    Nonce nonce;
    Signature signature(_key);
    signature.add("(request-target)", "post " + path);
    for (const auto &[name, value] : headers) signature.add(name, value);
    signature.add("Digest", digest);
    signature.add("X-nonce", nonce.value());
    for (const auto &[name, value] : extra) signature.add(name, value);
    headers.emplace_back("Digest", std::move(digest));
    headers.emplace_back("Signature", signature.value());
    headers.emplace_back("X-nonce", nonce.value());
    std::move(extra.begin(), extra.end(), std::back_inserter(headers));
}

bool Call::write(Connection *connection, const std::string &path, const Headers &headers,
                 const std::shared_ptr<const std::string> &content)
{
    if (!connection->request("POST", path.data(), path.size())) return false;
    for (const auto &[name, value] : headers)
        if (!connection->header(name.data(), name.size(), value.data(), value.size())) return false;
    // a small body goes in the head's write; a large one is written from where it lies as the socket drains
    return connection->emptyline(content->data(), content->size(), content);
}

bool Call::send(Connection *connection)
{
    std::string contentType;
    std::string digest;
    // moved, not copied: the connection keeps it until it is written
    const auto shared = std::make_shared<const std::string>(body(contentType, digest));
    const std::string &content = *shared;
    const std::string path = target(_instruction->url());
    const char *hostname = _instruction->url().hostname().ascii();
    Headers headers{{"Host", hostname ? hostname : ""},
                    {"Date", date(ev_now(_loop->loop()))},
                    {"Content-length", std::to_string(content.size())},
                    {"Content-type", std::move(contentType)}};
    if (_key.present()) sign(headers, path, content, std::move(digest));
    return write(connection, path, headers, shared);
}

void Call::onAvailable(Connection *connection)
{
    try {
        peer(connection);
        send(connection);
    } catch (const std::bad_alloc &) {
        // the machine's state, not the instruction's fault: no attempt, and nothing the URL answered
        outOfMemory(connection);
    } catch (const std::exception &exception) {
        // signing failed: the attempt ends as a failure when the closed connection reports
        failed(exception.what(), std::string(", ") + exception.what() + ".");
        connection->close();
    }
    // the request holds what it needs of the document: its values wait for the result
    _instruction->release();
}

void Call::peer(Connection *connection)
{
    try {
        const auto &peer = connection->peer();
        _instruction->result("ip", Value(DNS::Printable(peer.ip()).data()));
        _instruction->result("port", Value(static_cast<int>(peer.port())));
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        // the socket lost its peer already: what was connected to is still known
        _instruction->result("ip", Value(DNS::Printable(connection->remote()).data()));
        _instruction->result("port", Value(static_cast<int>(connection->port())));
    }
}

void Call::outOfMemory(Connection *connection)
{
    // as an abort: nothing more is recorded or published, the URL's statistics are not told,
    // and the delivery goes back to its queue after its back-off (or, at the last, where failures go)
    _aborted = true;
    const Instruction::Unfit unfit = _instruction->unfit();
    connection->close();
    // the memory policy told of the others
    if (unfit != Instruction::Unfit::held && unfit != Instruction::Unfit::requeued) return;
    try {
        global::log.proxy(global::warning)
            << "Unable to write the call to: " << Zorvane::Browse::LogText(_instruction->url())
            << ", out of memory; its delivery is requeued" << std::endl;
    } catch (...) {}
}

void Call::onHeader(Connection *, const Zorvane::Browse::Header &header)
{
    _status = header.code();
    const std::string text = head(header);
    _instruction->result("header", Value(text));
    _instruction->result("code", Value(static_cast<int64_t>(_status)));
    if (Zorvane::Network::httpSuccess(_status)) return;
    std::string logged = text;
    if (!header.lines().empty()) {
        const auto &first = header.lines().front();
        logged.assign(header.text(), size_t(first.name() - header.text()));
        for (const auto &line : header.lines())
            logged.append(line.name(), line.nameLength())
                .append(":")
                .append(line.value(), line.valueLength())
                .append("\r\n");
    }
    // the peer's head, line ends included, stays within this one line
    global::log.proxy(global::warning) << "Call to: " << Zorvane::Browse::LogText(_instruction->url())
                                       << " gave response: " << _status << ": " << Zorvane::Browse::LogText(logged)
                                       << " Duration: " << duration() << std::endl;
}

void Call::onReceived(Connection *, const char *, size_t) {}

void Call::onCompleted(Connection *) { delete this; }

void Call::onClosed(Connection *) { delete this; }

void Call::onAborted()
{
    _aborted = true;
    // released with the call: back to its queue, with nothing published for it
    _instruction->settlement()->requeue();
    delete this;
}

void Call::onFailed(const char *text)
{
    failed(text, std::string(", ") + (text ? text : ""));
    delete this;
}

void Call::onExpired(Connection *)
{
    failed("Connection expired", ", connection expired.");
    delete this;
}

void Call::onLost(Connection *)
{
    failed("Connection lost in the middle of an operation", ", connection lost in the middle of an operation.");
    delete this;
}

void Call::onError(Connection *, const char *text)
{
    failed(text, std::string(", ") + (text ? text : "") + ".");
    delete this;
}
