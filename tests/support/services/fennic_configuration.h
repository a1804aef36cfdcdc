#pragma once
#include <string>

#include "support/services/service_configuration.h"
#include "support/services/vestrel_topology.h"

namespace Support {

/**
 *  A configuration file for the fennic program on a VestrelTopology: the
 *  topology's AMQP address, its "source" queue as "from", vestrel's main
 *  queue as the routing key (through the default exchange), the given
 *  endpoint, the free port for the metrics web server, and the
 *  application log in the configuration's own directory.
 */
class FennicConfiguration : public ServiceConfiguration
{
public:
    FennicConfiguration(const VestrelTopology &topology, const std::string &endpoint);

    std::string metricsUrl() const { return "http://127.0.0.1:" + std::to_string(metricsPort()) + "/metrics"; }

    /** the application log, where fennic's standard error goes, and what it holds so far */
    std::string logFile() const { return path("fennic.log"); }
    std::string log() const { return readFile(logFile()); }
};

}
