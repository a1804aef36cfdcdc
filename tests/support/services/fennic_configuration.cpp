/*
 * Fills the fennic configuration from a topology and an endpoint, pointing its application log and
 * metrics port at the values its own accessors later report.
 */
#include "support/services/fennic_configuration.h"

namespace Support {

FennicConfiguration::FennicConfiguration(const VestrelTopology &topology, const std::string &endpoint)
    : ServiceConfiguration("fennic.conf")
{
    fill({
        {"address", topology.address()},
        {"from", VestrelTopology::sourceQueue},
        {"routingkey", VestrelTopology::mainQueue},
        {"endpoint", endpoint},
        {"application-log", logFile()},
        {"port", std::to_string(metricsPort())},
    });
}

}
