/*
 * Turns the HTTP client's statistics for one host into a Domain and writes it into the "/domains"
 * answer as a nested JSON object. The object is stored under the host name.
 */
#include "vestrel/domain.h"

#include "browse/client/stats.h"
#include "vestrel/json_writer.h"

namespace {

// Counts are cast to int64_t, the integer type that the JSON value is built from.
Zorvane::JSON::Value number(uint64_t value) { return Zorvane::JSON::Value(static_cast<int64_t>(value)); }

}

Domain Domain::from(const Zorvane::Browse::Stats &stats)
{
    Domain domain;
    // The ASCII form of the host name is kept, and write later uses it as the answer's member
    // name.
    domain.hostname = stats.hostname().ascii();
    domain.total = stats.connections();
    domain.active = stats.active();
    domain.idle = stats.idle();
    domain.memory = stats.queue();
    return domain;
}

void Domain::write(JsonWriter &writer) const
{
    using Zorvane::JSON::Type;
    using Zorvane::JSON::Value;
    Value connections(Type::Object);
    connections.set("total", number(total));
    connections.set("active", number(active));
    connections.set("idle", number(idle));
    Value queues(Type::Object);
    queues.set("memory", number(memory));
    queues.set("rabbit", number(rabbit));
    Value host(Type::Object);
    host.set("hostname", Value(hostname));
    host.set("connections", connections);
    host.set("queues", queues);
    writer.answer().set(hostname.c_str(), host);
}
