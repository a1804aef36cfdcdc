#include "vestrel/web_server.h"

#include <cstring>
#include <string_view>

#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "metrics/metric_writer.h"
#include "vestrel/global_log.h"
#include "vestrel/json_writer.h"

namespace {

constexpr std::string_view noCache = "cache-control: no-cache";
constexpr std::string_view json = "content-type: application/json";
constexpr int ok = 200;
constexpr int notFound = 404;
constexpr int notImplemented = 501;

/** status 200 and the two header lines of an answer whose body ends with the connection */
void head(Zorvane::Httpd::Connection *connection, const Zorvane::Httpd::Header &header, std::string_view type)
{
    connection->result(Zorvane::Httpd::Features(header), ok);
    connection->header(noCache.data(), noCache.size());
    connection->header(type.data(), type.size());
    connection->buffer("\r\n", 2);
    connection->flush();
}

}

WebServer::WebServer(Zorvane::Event::Loop *loop, Parent *parent, int maxIncoming)
    : _server(loop, nullptr, this, maxIncoming), _parent(parent)
{
    // a burst of failed accepts (no descriptor left) is worth an operator's look
    _server.log(&global::log);
}

bool WebServer::listen(const Zorvane::Dns::IpAddress &address, uint16_t port)
{
    return _server.listen(address, port, false);
}

Zorvane::Httpd::Collector *WebServer::onFetch(Zorvane::Httpd::Connection *connection,
                                              const Zorvane::Httpd::Header &header)
{
    std::string_view path = header.resource().path();
    // the parent gets the only reference: the answer ends as soon as it lets
    // go of the writer, and the connection may be gone after these calls
    if (path == "/metrics") {
        _parent->onMetrics(MetricWriter::answer(connection, header, prefix));
    } else if (path == "/domains") {
        head(connection, header, json);
        _parent->onDomains(std::make_shared<JsonWriter>(connection));
    } else {
        connection->response(Zorvane::Httpd::Features(header), notFound);
    }
    return nullptr;
}

Zorvane::Httpd::Collector *WebServer::onHeader(Zorvane::Httpd::Connection *connection,
                                               const Zorvane::Httpd::Header &header)
{
    // nothing of the body is kept: the closing answer reads and drops what
    // the client still sends, so that it sees the answer
    connection->close(Zorvane::Httpd::Features(header), notImplemented, "");
    return nullptr;
}
