#pragma once
#include <string>

#include "support/services/service_configuration.h"
#include "support/services/vestrel_topology.h"

namespace Support {

/**
 *  A configuration file for the vestrel program on a VestrelTopology: the
 *  topology's AMQP address and management API, the web hook's address on
 *  the whitelist (vestrel's default blacklist holds every loopback
 *  address), the free port for the metrics web server, and the log
 *  directory and lock file in the configuration's own directory.
 */
class VestrelConfiguration : public ServiceConfiguration
{
public:
    explicit VestrelConfiguration(const VestrelTopology &topology, const std::string &hookAddress = "127.0.0.2");

    /** the URL of a path on the metrics web server ("/metrics", "/domains") */
    std::string metricsUrl(const std::string &path) const;

    /** the log file vestrel writes, and what it holds so far */
    std::string logFile() const;
    std::string log() const { return readFile(logFile()); }
    std::string lockFile() const { return path("vestrel.lock"); }
};

}
