#include "rabbit/rest/receiver.h"

#include <cstring>
#include <utility>

#include "browse/connection/connection.h"
#include "browse/connection/header.h"
#include "browse/connection/line.h"
#include "json/reader.h"
#include "network/http_success.h"

namespace Zorvane::Rabbit::Rest {

namespace {

// The head as the server sent it: parsing wrote zero bytes over the ":"
// after each name and the carriage return after each value.
std::string received(const Browse::Header &header)
{
    std::string text(header.text(), header.size());
    for (const Browse::Line &line : header.lines()) {
        size_t name = size_t(line.name() - header.text());
        size_t value = size_t(line.value() - header.text());
        if (name + line.nameLength() < text.size()) text[name + line.nameLength()] = ':';
        if (value + line.valueLength() < text.size()) text[value + line.valueLength()] = '\r';
    }
    // each line ended by CR LF, the last one too
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    return text;
}

bool whitespace(const char *data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (strchr(" \t\r\n", data[i]) == nullptr || data[i] == '\0') return false;
    return true;
}

}

Receiver::Receiver(std::string path, const Browse::BasicAuth &authorization, Rest::Handler *handler)
    : _path(std::move(path)), _authorization(authorization), _handler(handler)
{}

void Receiver::fail(const char *message)
{
    // may not destroy this: the handler is not the owner of the request
    if (Rest::Handler *handler = std::exchange(_handler, nullptr)) handler->onError(message);
}

void Receiver::finish(const char *message)
{
    Rest::Handler *handler = std::exchange(_handler, nullptr);
    // the text may be the connection's, which outlives this report
    delete this;
    if (handler != nullptr) handler->onError(message);
}

void Receiver::onFailed(const char *text) { finish(text); }

void Receiver::onExpired(Browse::Connection *) { finish(expired); }

void Receiver::onAvailable(Browse::Connection *connection)
{
    connection->request("GET", _path.data(), _path.size());
    connection->header(_authorization.data(), _authorization.size());
    connection->emptyline();
}

void Receiver::onHeader(Browse::Connection *connection, const Browse::Header &header)
{
    if (Network::httpSuccess(header.code())) {
        // a body announced beyond the bound is refused before a byte of it is read
        if (header.framing(false) != Browse::Framing::length || header.contentLength() <= maxBody) return;
        fail(tooLarge);
        // a receiver fed without a connection (a replay of a stored answer) has none to close
        if (connection != nullptr) connection->close();
        return;
    }
    // the head as received: the status line first
    fail(received(header).c_str());
}

void Receiver::onReceived(Browse::Connection *, const char *data, size_t size)
{
    if (_handler == nullptr) return;
    if (size == 0 && data != nullptr) size = strlen(data);
    if (size > maxBody - _body.size()) {
        _body.clear();
        _body.shrink_to_fit();
        return fail(tooLarge);
    }
    _body.append(data, size);
}

void Receiver::onCompleted(Browse::Connection *connection)
{
    Rest::Handler *handler = std::exchange(_handler, nullptr);
    std::string body = std::move(_body);
    // the management connection is not kept for another request
    connection->close();
    // the last report of the request
    delete this;
    if (handler != nullptr) report(handler, body);
}

void Receiver::report(Rest::Handler *handler, const std::string &body)
{
    JSON::Reader reader(body);
    JSON::Value value = JSON::Value::adopt(reader.read());
    const JSON::Refusal &refusal = reader.refusal();
    // a text cut short is an answer that did not arrive whole
    if (refusal.is(JSON::Reader::endsInside) && refusal.offset == body.size()) return handler->onError(incomplete);
    if (refusal) return handler->onError(refusal.text().c_str());
    if (!whitespace(body.data() + reader.end(), body.size() - reader.end())) return handler->onError(trailing);
    if (value.isNull()) return handler->onError(incomplete);
    handler->onReceived(value);
}

void Receiver::onError(Browse::Connection *, const char *text) { finish(text); }

void Receiver::onLost(Browse::Connection *) { finish(lost); }

void Receiver::onClosed(Browse::Connection *) { finish(closed); }

void Receiver::onAborted() { finish(aborted); }

}
