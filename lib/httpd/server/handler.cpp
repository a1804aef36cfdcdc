/*
 * Holds the default behaviour of the application's Handler. A fetch or submit that is not
 * overridden is answered 501 and the connection closed. An upgrade with no endpoint is answered
 * 404. onHeader picks the collector of a body by its announced length and its content type. The
 * connect, proxy and error hooks do nothing.
 */
#include "httpd/server/handler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "httpd/bodies/data_collector.h"
#include "httpd/bodies/form_collector.h"
#include "httpd/http/features.h"
#include "httpd/server/connection.h"
#include "mime/fields/content_type.h"

namespace Zorvane::Httpd {

namespace {

constexpr int notFound = 404;
constexpr int notImplemented = 501;
// The body limit is taken from the form collector; it serves both for the announced-length check
// and as the data collector's bound.
constexpr uint64_t largestBody = FormCollector::maximum;

}

void Handler::onConnected(Premature *) {}

void Handler::onProxied(Premature *, const Network::ProxyHeader &) {}

Collector *Handler::onFetch(Connection *connection, const Header &header)
{
    connection->close(Features(header), notImplemented, "");
    return nullptr;
}

Collector *Handler::onSubmit(Connection *connection, const Header &header, const Variables &)
{
    connection->close(Features(header), notImplemented, "");
    return nullptr;
}

Collector *Handler::onSubmit(Connection *connection, const Header &header, const char *, size_t)
{
    connection->close(Features(header), notImplemented, "");
    return nullptr;
}

Collector *Handler::onHeader(Connection *, const Header &header)
{
    const bool announced = header.hasContentLength();
    // An announced length above the limit gets no collector, so the connection answers as it does
    // for null without reading the body.
    if (announced && static_cast<uint64_t>(header.contentLength()) > largestBody) return nullptr;
    bool form = false;
    const char *type = header.get("content-type");
    // Without a content type, only an announced empty body counts as a form; a chunked body
    // without a type stays data.
    if (!type) form = announced && header.contentLength() == 0;
    else {
        try {
            const Mime::ContentType parsed(type, std::strlen(type), false);
            // Parameters after the type, such as a charset, do not stop a form from being
            // recognised, since only the parsed type is compared.
            form = parsed.type().equals("application/x-www-form-urlencoded");
        } catch (const std::runtime_error &) {
            // a type that does not parse is kept as data
        }
    }
    if (form) return new FormCollector(this, header);
    return new DataCollector(this, header, largestBody);
}

Endpoint *Handler::onConnect(Connection *, const Header &) { return nullptr; }

void Handler::onUpgrade(Connection *connection, const Header &header)
{
    Endpoint *endpoint = onConnect(connection, header);
    // Without an endpoint the answer is 404 and the close; either way the connection is gone once
    // this returns.
    if (endpoint == nullptr) {
        connection->close(Features(header), notFound, "");
        return;
    }
    connection->accept(header, endpoint);
}

void Handler::onError(const Premature *, const char *) {}

void Handler::refuseBody(Connection *connection, uint8_t major, uint8_t minor, int code, const char *message)
{
    connection->close(major, minor, code, message);
}

}
