#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures/files.h"

namespace Support {

/**
 *  A service's configuration file ("name = value" lines) in a temporary
 *  directory of its own, where the service's log and other files can go
 *  too, with a free port picked for its metrics web server. A test adds or
 *  replaces lines with set(); the file is rewritten at once. The kinds
 *  for vestrel and fennic fill in the first lines.
 */
class ServiceConfiguration
{
public:
    ServiceConfiguration(const ServiceConfiguration &) = delete;
    ServiceConfiguration &operator=(const ServiceConfiguration &) = delete;
    virtual ~ServiceConfiguration() = default;

    /** sets the option (a line "name = value") and rewrites the file */
    void set(const std::string &name, const std::string &value);
    /** an option's value; throws std::out_of_range for one not set */
    const std::string &get(const std::string &name) const { return _options.at(name); }

    const std::string &file() const { return _file; }
    /** the command line that names the file */
    std::vector<std::string> arguments() const { return {"--config-file", _file}; }

    uint16_t metricsPort() const { return _metricsPort; }

    /** a path in the configuration's directory, for logs, key files and the like */
    std::string path(const std::string &name) const { return _directory.file(name); }

protected:
    /** the file gets the name in the new directory; it is written by the first set() or fill() */
    explicit ServiceConfiguration(const std::string &fileName);

    /** sets several options and writes the file once */
    void fill(const std::map<std::string, std::string> &options);

private:
    TempDirectory _directory;
    std::string _file;
    uint16_t _metricsPort;
    std::map<std::string, std::string> _options;

    void write() const;
};

}
