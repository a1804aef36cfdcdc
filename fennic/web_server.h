#pragma once
#include <cstdint>
#include <memory>

#include "httpd/server/handler.h"
#include "httpd/server/server.h"

class MetricWriter;

namespace Zorvane::Event {
class Loop;
}

/**
 *  fennic's metrics server: "/metrics" (a query after it allowed) is
 *  answered 200 with the Prometheus lines its parent writes, every other
 *  path with a complete, empty 404. Owned by the Application, its parent,
 *  which outlives it; loop thread only.
 */
class WebServer : private Zorvane::Httpd::Handler
{
public:
    /**
     *  Writes the metrics. The answer ends when the last holder of the
     *  writer lets it go, so the parent may keep it to answer later.
     */
    class Parent
    {
    public:
        virtual void onMetrics(const std::shared_ptr<MetricWriter> &writer) = 0;

    protected:
        ~Parent() = default;
    };

    static constexpr int maxConnections = 50;
    static constexpr const char *prefix = "fennic_";

private:
    Zorvane::Httpd::Server _server;
    Parent *_parent;

    Zorvane::Httpd::Collector *onFetch(Zorvane::Httpd::Connection *connection,
                                       const Zorvane::Httpd::Header &header) override;

    // Handler: a request with a body, which no path takes: 501 at once
    Zorvane::Httpd::Collector *onHeader(Zorvane::Httpd::Connection *connection,
                                        const Zorvane::Httpd::Header &header) override;

public:
    // listens on every local IPv4 address; throws
    // std::runtime_error("failed to start webserver") when it cannot
    WebServer(Zorvane::Event::Loop *loop, Parent *parent, uint16_t port);
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;
    virtual ~WebServer() = default;

    // the port it listens on (useful when it was asked for port 0)
    uint16_t port() const { return _server.port(false); }
};
