#include "fennic/web_server.h"

#include <stdexcept>

#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "metrics/metric_writer.h"
#include "resolver/ranges/ip_address.h"

namespace {

constexpr const char *metricsPath = "/metrics";
constexpr const char *everyAddress = "0.0.0.0";
constexpr int statusNotFound = 404;
constexpr int notImplemented = 501;

}

WebServer::WebServer(Zorvane::Event::Loop *loop, Parent *parent, uint16_t port)
    : _server(loop, nullptr, this, maxConnections), _parent(parent)
{
    if (!_server.listen(Zorvane::Dns::IpAddress(everyAddress), port, false)) {
        throw std::runtime_error("failed to start webserver");
    }
}

Zorvane::Httpd::Collector *WebServer::onFetch(Zorvane::Httpd::Connection *connection,
                                              const Zorvane::Httpd::Header &header)
{
    if (header.resource().path() != metricsPath) {
        connection->response(Zorvane::Httpd::Features(header), statusNotFound);
        return nullptr;
    }
    // the answer ends with the last holder of the writer
    _parent->onMetrics(MetricWriter::answer(connection, header, prefix));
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
