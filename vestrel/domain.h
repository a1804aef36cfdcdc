#pragma once
#include <cstdint>
#include <string>

namespace Zorvane::Browse {
class Stats;
}

class JsonWriter;

/**
 *  The figures that "/domains" reports for one host the HTTP client knows,
 *  and the one place that knows their JSON shape.
 */
struct Domain
{
    /** the host name in ASCII form */
    std::string hostname;

    // the host's connections in the HTTP client: all, busy and idle
    uint64_t total = 0;
    uint64_t active = 0;
    uint64_t idle = 0;

    /** requests for the host waiting in the HTTP client */
    uint64_t memory = 0;

    /** messages in the host's overflow queue on the broker; 0 without one */
    uint64_t rabbit = 0;

    /** the HTTP client's figures of one host; rabbit stays 0 for the caller to fill */
    static Domain from(const Zorvane::Browse::Stats &stats);

    /**
     *  Sets the host's member of the answer: {"hostname", "connections":
     *  {"total", "active", "idle"}, "queues": {"memory", "rabbit"}}; a second
     *  report of the same host replaces the first.
     */
    void write(JsonWriter &writer) const;
};
