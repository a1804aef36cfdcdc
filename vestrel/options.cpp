#include "vestrel/options.h"

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace {

// the prefix of the environment variables (upper-cased by the mechanism)
constexpr const char *environmentPrefix = "vestrel";

// The broker logins below are defaults that an operator overrides; they are
// never written to a log or an error text.
constexpr Options::Option options[] = {
    {"rabbitmq-amqp", "amqp://guest:tabby@localhost/vestrels"},
    {"rabbitmq-rest", "https://guest:tabby@localhost:15672"},
    {"queue", "calls"},
    {"exchange", "delayed"},
    {"use-overflow-queues", "true"},
    {"delayed-routingkey", "delayed"},
    {"failure-routingkey", "failure"},
    {"success-routingkey", "success"},
    {"max-connections", "1000"},
    {"max-attempts", "10"},
    {"dns-buffersize", "0"},
    {"dns-timeout", "60.0"},
    {"dns-interval", "2.0"},
    {"dns-attempts", "5"},
    {"dns-capacity", "100"},
    {"dns-rotate", "false"},
    {"lock", "/tmp/vestrel.lock"},
    {"max-instances", "1"},
    {"timeout", "10"},
    {"max-simultaneous", "10"},
    // the private, shared, loopback, link-local, multicast and reserved
    // ranges, with the special-purpose ones of the protocol assignments and
    // the benchmarking network: an instruction may not send the service
    // into its own network
    {"blacklist", "0.0.0.0/8,10.0.0.0/8,100.64.0.0/10,127.0.0.0/8,169.254.0.0/16,172.16.0.0/12,192.0.0.0/24,"
                  "192.168.0.0/16,198.18.0.0/15,224.0.0.0/4,240.0.0.0/4,::/128,::1/128,fc00::/7,fe80::/10,ff00::/8"},
    {"whitelist", ""},
    {"offline-ttl", "900"},
    {"webserver", "8083"},
    {"max-incoming", "50"},
    {"idle-time", "1.0"},
    {"log-path", "/tmp"},
    {"log-name", "vestrel.log"},
    {"config-file", Options::defaultConfigFile},
    {"private-key", ""},
    {"key-id", ""},
    // instruction keys are only taken from here
    {"key-directory", "/etc/zorvane/keys"},
    // seconds between two listings that adopt the overflow queues left behind
    {"adoption-interval", "30"},
    // MiB held for instructions at most; empty: Zorvane::Rabbit::MemoryCeiling::processCeiling
    {"instruction-memory", ""},
    // MiB of the largest form body an instruction may make: a member's name repeats for each element
    {"max-form-body", "64"},
};

constexpr size_t optionCount = sizeof(options) / sizeof(options[0]);

// the names, ended by a null entry, as the option mechanism takes them
const char **names()
{
    static std::vector<const char *> names = [] {
        std::vector<const char *> result;
        for (const auto &option : options) result.push_back(option.name);
        result.push_back(nullptr);
        return result;
    }();
    return names.data();
}

constexpr const char *usageText = "\n"
                                  "Usage: vestrel [options]\n"
                                  "\n"
                                  "   RabbitMQ options\n"
                                  "       --rabbitmq-amqp <amqp://address>\n"
                                  "       --rabbitmq-rest <http://address>\n"
                                  "       --queue <queue>\n"
                                  "       --exchange <exchange>\n"
                                  "       --use-overflow-queues <true|false>\n"
                                  "       --adoption-interval <seconds>\n"
                                  "       --delayed-routingkey <routingkey>\n"
                                  "       --success-routingkey <routingkey>\n"
                                  "       --failure-routingkey <routingkey>\n"
                                  "\n"
                                  "   Capacity options\n"
                                  "       --max-connections <number>\n"
                                  "       --instruction-memory <MiB>\n"
                                  "       --max-form-body <MiB>\n"
                                  "       --max-attempts <number>\n"
                                  "       --idle-time <seconds>\n"
                                  "       --offline-ttl <ttl>\n"
                                  "       --timeout <timeout>\n"
                                  "       --max-simultaneous <max>\n"
                                  "\n"
                                  "   Signing options\n"
                                  "       --private-key <filename>\n"
                                  "       --key-id <name>\n"
                                  "       --key-directory <path>\n"
                                  "\n"
                                  "   DNS options\n"
                                  "       --dns-buffersize <buffersize>\n"
                                  "       --dns-timeout <timeout>\n"
                                  "       --dns-interval <interval>\n"
                                  "       --dns-attempts <attempts>\n"
                                  "       --dns-capacity <capacity>\n"
                                  "       --dns-rotate <true|false>\n"
                                  "\n"
                                  "   Blacklist/Whitelist options\n"
                                  "       --blacklist <list>\n"
                                  "       --whitelist <list>\n"
                                  "\n"
                                  "   Logger options\n"
                                  "       --log-path <path>\n"
                                  "       --log-name <name>\n"
                                  "\n"
                                  "   Other options\n"
                                  "       --webserver <webserver>\n"
                                  "       --max-incoming <max>\n"
                                  "       --offline-ttl <ttl>\n"
                                  "       --lock <lock>\n"
                                  "       --max-instances <max>\n"
                                  "\n"
                                  "   Custom config file\n"
                                  "       --config-file <config file>\n"
                                  "\n"
                                  "   Defaults are loaded from /etc/zorvane/vestrel.txt\n"
                                  "\n";

// the environment, then the command line, into a set
void parseEnvironmentAndCommandLine(Zorvane::Toolbox::Options &set, int argc, const char **argv)
{
    if (!set.parseEnv(environmentPrefix)) throw std::runtime_error("Unable to parse environment variable options");
    if (!set.parse(argc, argv)) throw std::runtime_error("Failed to parse command line arguments");
}

}

Options::Options(int argc, const char **argv) : _options(names())
{
    // a first pass only to learn which file to read: a "config-file" line
    // inside the file does not change which file is read
    Zorvane::Toolbox::Options sources(names());
    parseEnvironmentAndCommandLine(sources, argc, argv);
    std::string file = sources.get("config-file", defaultConfigFile);
    if (!_options.parse(file)) throw std::runtime_error("Failed to parse config file " + file);
    parseEnvironmentAndCommandLine(_options, argc, argv);
}

void Options::usage() { std::cout << usageText << std::flush; }

const Options::Option *Options::table() { return options; }

size_t Options::size() { return optionCount; }

std::string Options::get(const char *name) const
{
    for (const auto &option : options) {
        if (strcmp(option.name, name) == 0) return _options.get(name, option.fallback);
    }
    return std::string();
}
