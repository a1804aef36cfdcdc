#include "vestrel/metrics.h"

#include "metrics/metric_writer.h"

namespace {

enum class Kind { counter, gauge };

struct Row
{
    const char *name;
    Kind kind;
    const char *help; // null: no HELP line
    uint64_t Metrics::*value;
    bool overflow; // written only with overflow queues
};

// overflow_waiting rises and falls with the instructions waiting to be
// parked, so it is a gauge, whatever its HELP text suggests
constexpr Row rows[] = {
    {"main_consumed", Kind::counter, "number of messages consumed from rabbitmq", &Metrics::mainConsumed, false},
    {"main_acked", Kind::counter, "number of messages acked", &Metrics::mainAcked, false},
    {"main_active", Kind::gauge, "number of messages active", &Metrics::mainActive, false},
    {"publish_delayed", Kind::counter, "number of messages published to the delayed queue", &Metrics::publishDelayed,
     false},
    {"publish_results", Kind::counter, "number of messages published to the results queue", &Metrics::publishResults,
     false},
    {"publish_unrouted", Kind::counter, "number of result messages rabbitmq could not route and dropped",
     &Metrics::publishUnrouted, false},
    {"publish_delayed_unrouted", Kind::counter,
     "number of delayed messages rabbitmq could not route and returned, published again after a back-off",
     &Metrics::publishDelayedUnrouted, false},
    {"http_connections", Kind::gauge, nullptr, &Metrics::httpConnections, false},
    {"http_inmemory", Kind::gauge, nullptr, &Metrics::httpInmemory, false},
    {"invalid_dropped", Kind::counter, "number of messages acked and dropped as no valid call instruction",
     &Metrics::invalidDropped, false},
    {"memory_held", Kind::gauge, "bytes held for instructions, counted against the ceiling", &Metrics::memoryHeld,
     false},
    {"overflow_queues", Kind::gauge, "number of overflow queues", &Metrics::overflowQueues, true},
    {"overflow_consumed", Kind::counter, "number of messages from overflow queues consumed", &Metrics::overflowConsumed,
     true},
    {"overflow_acked", Kind::counter, "number of messages from overflow queues acked", &Metrics::overflowAcked, true},
    {"overflow_published", Kind::counter, "number of messages to overflow queues published",
     &Metrics::overflowPublished, true},
    {"overflow_waiting", Kind::gauge, "number of messages to overflow queues waiting to be published",
     &Metrics::overflowWaiting, true},
    {"overflow_active", Kind::gauge, "number of messages from overflow queues active", &Metrics::overflowActive, true},
};

}

void Metrics::write(MetricWriter &writer) const
{
    for (const Row &row : rows) {
        if (row.overflow && !overflow) continue;
        if (row.help) writer.help(row.name, row.help);
        if (row.kind == Kind::gauge) writer.gauge(row.name, this->*row.value);
        else writer.counter(row.name, this->*row.value);
    }
}
