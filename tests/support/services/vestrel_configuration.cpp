#include "support/services/vestrel_configuration.h"

#include <sys/stat.h>

namespace Support {

namespace {

constexpr const char *logDirectory = "log";
constexpr const char *logName = "vestrel.log";

}

VestrelConfiguration::VestrelConfiguration(const VestrelTopology &topology, const std::string &hookAddress)
    : ServiceConfiguration("vestrel.conf")
{
    ::mkdir(path(logDirectory).c_str(), 0755);
    fill({
        {"rabbitmq-amqp", topology.address()},
        {"rabbitmq-rest", topology.managementUrl()},
        {"whitelist", hookAddress + (hookAddress.find(':') == std::string::npos ? "/32" : "/128")},
        {"webserver", std::to_string(metricsPort())},
        {"log-path", path(logDirectory)},
        {"log-name", logName},
        {"lock", lockFile()},
    });
}

std::string VestrelConfiguration::metricsUrl(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(metricsPort()) + path;
}

std::string VestrelConfiguration::logFile() const { return path(logDirectory) + "/" + logName; }

}
