/*
 * Builds vestrel's option map and keeps the file on disk in step with it: the constructor fills
 * the defaults and writes once, and set() replaces one entry and writes the whole file again from
 * the map. Because std::map is ordered, the file always lists its options alphabetically, one
 * "name = value" line each.
 */
#include "support/vestrel_configuration.h"
#include <sys/stat.h>
#include "support/free_port.h"

namespace Support {

namespace {

constexpr const char *logDirectory = "log";
constexpr const char *logName = "vestrel.log";

}

// Members start in declaration order, so _directory exists before _file and _metricsPort are taken
// from it. The log directory is made before the first write so vestrel can open its log there.
VestrelConfiguration::VestrelConfiguration(const VestrelTopology &topology, const std::string &hookAddress)
    : _file(_directory.file("vestrel.conf")), _metricsPort(freePort())
{
    ::mkdir(_directory.file(logDirectory).c_str(), 0755);
    _options = {
        {"rabbitmq-amqp", topology.address()},
        {"rabbitmq-rest", topology.managementUrl()},
        {"whitelist", hookAddress + (hookAddress.find(':') == std::string::npos ? "/32" : "/128")},
        {"webserver", std::to_string(_metricsPort)},
        {"log-path", _directory.file(logDirectory)},
        {"log-name", logName},
        {"lock", lockFile()},
    };
    write();
}

void VestrelConfiguration::set(const std::string &name, const std::string &value)
{
    // A name already present is replaced, so the file never holds one option twice.
    _options[name] = value;
    write();
}

std::string VestrelConfiguration::metricsUrl(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(_metricsPort) + path;
}

std::string VestrelConfiguration::logFile() const { return _directory.file(logDirectory) + "/" + logName; }

void VestrelConfiguration::write() const
{
    std::string text;
    // Every value follows " = " on its own line, in the map's key order.
    for (const auto &[name, value] : _options) text += name + " = " + value + "\n";
    writeFile(_file, text);
}

}
