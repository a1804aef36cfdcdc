#include "support/services/service_configuration.h"

#include "support/fixtures/free_port.h"

namespace Support {

ServiceConfiguration::ServiceConfiguration(const std::string &fileName)
    : _file(_directory.file(fileName)), _metricsPort(freePort())
{}

void ServiceConfiguration::set(const std::string &name, const std::string &value)
{
    _options[name] = value;
    write();
}

void ServiceConfiguration::fill(const std::map<std::string, std::string> &options)
{
    for (const auto &[name, value] : options) _options[name] = value;
    write();
}

void ServiceConfiguration::write() const
{
    std::string text;
    for (const auto &[name, value] : _options) text += name + " = " + value + "\n";
    writeFile(_file, text);
}

}
