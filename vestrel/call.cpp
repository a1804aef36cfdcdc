#include "vestrel/call.h"
#include "browse/connection.h"
#include "browse/header.h"
#include "filter/string.h"
#include "filter/url_encode.h"
#include "json/value.h"
#include "vestrel/digest.h"
#include "vestrel/global_log.h"
#include "vestrel/nonce.h"
#include "vestrel/signature.h"
#include <arpa/inet.h>
#include <ev.h>
#include <strings.h>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

constexpr const char *formType = "application/x-www-form-urlencoded";
constexpr const char *dateFormat = "%a, %d %b %Y %H:%M:%S GMT";

// Request headers an instruction may not give: the ones the call writes
// itself, and the framing and hop-by-hop ones that would change how the
// server reads the connection.
constexpr const char *reservedHeaders[] = {"host",      "date",    "content-length",    "content-type", "digest",
                                           "signature", "x-nonce", "transfer-encoding", "connection"};

bool token(std::string_view name)
{
    constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               specials.find(c) != std::string_view::npos;
    });
}

bool reserved(const char *name)
{
    return std::any_of(std::begin(reservedHeaders), std::end(reservedHeaders),
                       [name](const char *header) { return strcasecmp(header, name) == 0; });
}

// the text of a value: a string's bytes, else its JSON text
std::string text(const Value &value)
{
    if (value.type() == Type::String) return std::string(value.c_str(), value.size());
    const char *result = value.c_str();
    return result ? std::string(result) : std::string("null");
}

void encode(std::string &target, const char *data, size_t size)
{
    Zorvane::Filter::String sink(&target);
    Zorvane::Filter::UrlEncode encoder(&sink);
    encoder.process(data, size, false);
}

// the address in text form, as inet_ntop writes it
std::string address(const DNS::Ip &ip)
{
    char buffer[INET6_ADDRSTRLEN] = "";
    inet_ntop(ip.version() == 4 ? AF_INET : AF_INET6, ip.data(), buffer, sizeof(buffer));
    return buffer;
}

std::string date(double time)
{
    time_t seconds = static_cast<time_t>(time);
    struct tm parts;
    gmtime_r(&seconds, &parts);
    char buffer[64];
    size_t size = strftime(buffer, sizeof(buffer), dateFormat, &parts);
    return std::string(buffer, size);
}

}

Call::Call(Zorvane::Event::Loop *loop, double start, const SigningKey &key, std::shared_ptr<Instruction> instruction,
           Finished finished)
    : _loop(loop), _start(start), _key(key), _instruction(std::move(instruction)), _finished(std::move(finished))
{}

Call::~Call()
{
    try {
        _instruction->result("time", Value(static_cast<int64_t>(_start)));
        _instruction->result("duration", Value(now() - _start));
        if (_finished) _finished(_instruction->url(), static_cast<int>(_status));
    } catch (...) {
        // nothing may leave a destructor; the instruction is still released
    }
}

double Call::now() const { return ev_now(_loop->loop()); }

std::string Call::target(const Zorvane::Browse::Url &url)
{
    const auto &pointers = url.pointers();
    if (pointers.path() != nullptr) {
        std::string path(pointers.path(), pointers.pathLength());
        return path.front() == '/' ? path : "/" + path;
    }
    if (pointers.query() != nullptr) return "/?" + std::string(pointers.query(), pointers.queryLength());
    return "/";
}

std::pair<std::string, std::string> Call::body(const Instruction &instruction)
{
    Value type = instruction.message()["content-type"];
    if (instruction.data().type() != Type::Object && !type.isNull()) return {text(instruction.data()), text(type)};
    std::string body;
    instruction.members([&body](const std::string &name, const char *value, size_t size) {
        if (value == nullptr) return;
        if (!body.empty()) body += '&';
        encode(body, name.data(), name.size());
        body += '=';
        encode(body, value, size);
    });
    return {std::move(body), formType};
}

bool Call::send(Zorvane::Browse::Connection *connection)
{
    auto [body, type] = Call::body(*_instruction);
    std::string path = target(_instruction->url());
    std::string host = _instruction->url().hostname().ascii() ? _instruction->url().hostname().ascii() : "";
    std::string when = date(now());
    std::string length = std::to_string(body.size());

    auto line = [connection](std::string_view name, std::string_view value) {
        return connection->header(name.data(), name.size(), value.data(), value.size());
    };

    if (!connection->request("POST", path.data(), path.size())) return false;
    if (!_key.present()) {
        // unsigned: the instruction's headers go only with signed requests
        if (!line("Host", host) || !line("Date", when) || !line("Content-length", length) ||
            !line("Content-type", type))
            return false;
    } else {
        std::vector<std::pair<std::string, std::string>> extra;
        _instruction->headers([&extra, this](const char *name, const char *value) {
            if (!token(name) || reserved(name)) {
                global::log.proxy(global::warning)
                    << "Skipped request header " << name << " of call to: " << _instruction->url().str() << std::endl;
                return;
            }
            extra.emplace_back(name, value);
        });
        Digest digest(body.data(), body.size());
        Nonce nonce;
        Signature signature(_key);
        signature.add("(request-target)", "post " + path);
        signature.add("Host", host);
        signature.add("Date", when);
        signature.add("Content-length", length);
        signature.add("Content-type", type);
        signature.add("Digest", digest.value());
        signature.add("X-nonce", nonce.value());
        for (const auto &[name, value] : extra) signature.add(name, value);
        if (!line("Host", host) || !line("Date", when) || !line("Content-length", length) ||
            !line("Content-type", type) || !line("Digest", digest.value()) || !line("Signature", signature.value()) ||
            !line("X-nonce", nonce.value()))
            return false;
        for (const auto &[name, value] : extra)
            if (!line(name, value)) return false;
    }
    if (!connection->emptyline()) return false;
    return body.empty() || connection->write(body.data(), body.size());
}

void Call::fail(const char *error, const std::string &line)
{
    _instruction->result("error", error ? Value(error) : Value());
    global::log.proxy(global::warning) << "Failed call to: " << _instruction->url().str() << line << now() - _start
                                       << std::endl;
    delete this;
}

void Call::onFailed(const char *text) { fail(text, std::string(", ") + (text ? text : "") + " Duration: "); }

void Call::onExpired(Zorvane::Browse::Connection *)
{
    _status = 0;
    fail("Connection expired", ", connection expired. Duration: ");
}

void Call::onAvailable(Zorvane::Browse::Connection *connection)
{
    _instruction->result("ip", Value(address(connection->remote())));
    _instruction->result("port", Value(static_cast<int>(connection->port())));
    try {
        // a refused request is reported by the connection with onError
        send(connection);
    } catch (const std::exception &error) {
        // signing failed: the attempt ends as a failed call
        std::string text = error.what();
        connection->close();
        _instruction->result("error", Value(text));
    }
}

void Call::onHeader(Zorvane::Browse::Connection *, const Zorvane::Browse::Header &header)
{
    _status = header.code();
    std::string text(header.text() ? header.text() : "", header.text() ? header.size() : 0);
    std::erase(text, '\0');
    _instruction->result("header", Value(text));
    _instruction->result("code", Value(static_cast<int64_t>(_status)));
    if (_status >= 200 && _status <= 299) return;
    global::log.proxy(global::warning) << "Call to: " << _instruction->url().str() << " gave response: " << _status
                                       << ": " << text << " Duration: " << now() - _start << std::endl;
}

void Call::onReceived(Zorvane::Browse::Connection *, const char *, size_t) {}

void Call::onCompleted(Zorvane::Browse::Connection *) { delete this; }

void Call::onError(Zorvane::Browse::Connection *, const char *text)
{
    _status = 0;
    fail(text, std::string(", ") + (text ? text : "") + ". Duration: ");
}

void Call::onLost(Zorvane::Browse::Connection *)
{
    _status = 0;
    fail("Connection lost in the middle of an operation",
         ", connection lost in the middle of an operation. Duration: ");
}

void Call::onClosed(Zorvane::Browse::Connection *) { delete this; }
