#pragma once
#include <cstdint>
#include <memory>

#include "httpd/server/handler.h"
#include "httpd/server/server.h"

class JsonWriter;
class MetricWriter;

/**
 *  The metrics web server of vestrel: "/metrics" answers the service's
 *  counters as Prometheus text, "/domains" the HTTP client's figures per
 *  host as one JSON object, and every other path 404 (a complete answer
 *  with an empty body, so that a client may go on with the connection).
 *  The two answers carry no length: they end when the last holder of their
 *  writer releases it, which closes the connection. Owned by the
 *  Application, which is its parent and outlives it. Main loop only.
 */
class WebServer : private Zorvane::Httpd::Handler
{
public:
    /**
     *  Fills the answers. The writer may be kept (for an answer that is
     *  completed later, on the loop); the answer ends when the last copy of
     *  it is released.
     */
    class Parent
    {
    public:
        virtual void onMetrics(std::shared_ptr<MetricWriter> writer) = 0;
        virtual void onDomains(std::shared_ptr<JsonWriter> writer) = 0;

    protected:
        virtual ~Parent() = default;
    };

    /** the name prefix of every metric of vestrel */
    static constexpr const char *prefix = "vestrel_";

private:
    Zorvane::Httpd::Server _server;
    Parent *_parent;

    // Handler: a GET request
    Zorvane::Httpd::Collector *onFetch(Zorvane::Httpd::Connection *connection,
                                       const Zorvane::Httpd::Header &header) override;

    // Handler: a request with a body, which no path takes: 501 at once
    Zorvane::Httpd::Collector *onHeader(Zorvane::Httpd::Connection *connection,
                                        const Zorvane::Httpd::Header &header) override;

public:
    /** maxIncoming limits the connections open at once (0 or less: no limit) */
    WebServer(Zorvane::Event::Loop *loop, Parent *parent, int maxIncoming);
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;
    virtual ~WebServer() = default;

    /** plain HTTP on the address and port; false when the port cannot be bound */
    bool listen(const Zorvane::Dns::IpAddress &address, uint16_t port);

    /** the port listened on (of the last listen when port 0 asked the system for one); 0 without one */
    uint16_t port() const { return _server.port(false); }

    /** client connections open now */
    uint64_t connections() const { return _server.connections(); }
};
