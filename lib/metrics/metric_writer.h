#pragma once
#include <cstdint>
#include <memory>

namespace Zorvane::Httpd {
class Connection;
class Header;
}

/**
 *  Writes Prometheus text lines ("# HELP", "# TYPE" and the value) into the
 *  open answer of one HTTP connection, every name with the service's prefix
 *  ("vestrel_", "fennic_"). Shared by whoever writes the answer: the last
 *  holder's release ends it, for the destructor closes the connection (the
 *  answer carries no length; its end is the close). Neither the connection
 *  nor the prefix is owned; the connection stays valid until this writer
 *  closes it. Main loop only.
 */
class MetricWriter
{
private:
    Zorvane::Httpd::Connection *_connection;
    const char *_prefix;

    /** buffers a text on the connection */
    void piece(const char *text);

    /** the TYPE line of the kind, then the value line */
    void typed(const char *name, const char *kind, uint64_t value);

public:
    /**
     *  Answers a request for the metrics: status 200 and the head of a
     *  plain-text answer that the connection's close ends, then the writer
     *  of its body, whose last holder's release ends the answer. The
     *  connection may be gone once the returned writer is released.
     */
    static std::shared_ptr<MetricWriter> answer(Zorvane::Httpd::Connection *connection,
                                                const Zorvane::Httpd::Header &header, const char *prefix);

    MetricWriter(Zorvane::Httpd::Connection *connection, const char *prefix);
    MetricWriter(const MetricWriter &) = delete;
    MetricWriter &operator=(const MetricWriter &) = delete;

    /** sends what is still buffered and closes the connection */
    virtual ~MetricWriter();

    /** "# HELP <prefix><name> <text>" */
    void help(const char *name, const char *text);

    /** "# TYPE <prefix><name> gauge", then "<prefix><name> <value>" */
    void gauge(const char *name, uint64_t value);

    /** "# TYPE <prefix><name> counter", then "<prefix><name> <value>" */
    void counter(const char *name, uint64_t value);
};
