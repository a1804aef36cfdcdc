#pragma once
#include <cstdint>

class MetricWriter;

/**
 *  The figures that "/metrics" reports for vestrel, read on the main loop
 *  at the moment of the request, and the one place that knows their names,
 *  kinds, HELP texts and order. The overflow figures are written only when
 *  overflow queues are enabled.
 */
struct Metrics
{
    uint64_t mainConsumed = 0;
    uint64_t mainAcked = 0;
    uint64_t mainActive = 0;
    uint64_t publishDelayed = 0;
    uint64_t publishResults = 0;
    uint64_t publishUnrouted = 0;
    uint64_t publishDelayedUnrouted = 0;
    uint64_t httpConnections = 0;
    uint64_t httpInmemory = 0;
    uint64_t invalidDropped = 0;
    uint64_t memoryHeld = 0;

    bool overflow = false;
    uint64_t overflowQueues = 0;
    uint64_t overflowConsumed = 0;
    uint64_t overflowAcked = 0;
    uint64_t overflowPublished = 0;
    uint64_t overflowWaiting = 0;
    uint64_t overflowActive = 0;

    /** every metric in order: its HELP line when it has one, then its TYPE and value lines */
    void write(MetricWriter &writer) const;
};
