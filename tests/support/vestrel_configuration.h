#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "support/files.h"
#include "support/vestrel_topology.h"

namespace Support {

/**
 *  A configuration file for the vestrel program on a VestrelTopology, in a
 *  temporary directory of its own that also holds the log directory and
 *  the lock file: the topology's AMQP address and management API, the web
 *  hook's address on the whitelist (vestrel's default blacklist holds
 *  every loopback address), a free port for the metrics web server. A test
 *  adds or replaces lines with set(); the file is rewritten at once.
 */
class VestrelConfiguration
{
public:
    explicit VestrelConfiguration(const VestrelTopology &topology, const std::string &hookAddress = "127.0.0.2");
    VestrelConfiguration(const VestrelConfiguration &) = delete;
    VestrelConfiguration &operator=(const VestrelConfiguration &) = delete;

    /** sets the option (a line "name = value") and rewrites the file */
    void set(const std::string &name, const std::string &value);
    const std::string &get(const std::string &name) const { return _options.at(name); }

    const std::string &file() const { return _file; }
    /** the command line that names the file */
    std::vector<std::string> arguments() const { return {"--config-file", _file}; }

    uint16_t metricsPort() const { return _metricsPort; }
    /** the URL of a path on the metrics web server ("/metrics", "/domains") */
    std::string metricsUrl(const std::string &path) const;

    /** the log file vestrel writes, and what it holds so far */
    std::string logFile() const;
    std::string log() const { return readFile(logFile()); }
    std::string lockFile() const { return _directory.file("vestrel.lock"); }

    /** a path in the configuration's directory, for key files and the like */
    std::string path(const std::string &name) const { return _directory.file(name); }

private:
    TempDirectory _directory;
    std::string _file;
    uint16_t _metricsPort;
    std::map<std::string, std::string> _options;

    void write() const;
};

}
