#include "fennic/web_server.h"
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/header.h"
#include "resolver/ip_address.h"
#include "vestrel/metric_writer.h"
#include <cstring>
#include <stdexcept>

namespace {

constexpr const char *metricsPath = "/metrics";
constexpr const char *everyAddress = "0.0.0.0";
constexpr int statusOk = 200;
constexpr int statusNotFound = 404;
constexpr const char *metricsHeaders[] = {"cache-control: no-cache", "content-type: text/plain"};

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
    Zorvane::Httpd::Features features(header);
    if (header.resource().path() != metricsPath) {
        connection->response(features, statusNotFound);
        return nullptr;
    }
    auto writer = std::make_shared<MetricWriter>(connection, prefix);
    connection->result(features, statusOk);
    for (const char *line : metricsHeaders) connection->header(line, strlen(line));
    connection->buffer("\r\n", 2);
    connection->flush();
    _parent->onMetrics(writer);
    // the answer ends with the last holder of the writer
    return nullptr;
}
