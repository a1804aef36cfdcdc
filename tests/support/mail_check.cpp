// mail_check: one mail-authentication check from the command line, for the
// tests. "mail_check <check> options..." prints the result word on one line
// and exits 0 whatever the result; a usage error exits 2. Each check is one
// row of the table below, with the options it takes.
#include "mail/spf/spf_status.h"
#include "resolver/context.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int usageError = 2;

using Options = std::map<std::string, std::string>;

struct Check
{
    const char *name;
    const char *usage;
    /** the options that must be given, and those that may */
    std::vector<std::string> required;
    std::vector<std::string> optional;
    /** the result word; throws std::invalid_argument for a bad option value */
    std::string (*run)(const Options &options);
};

double seconds(const Options &options, double otherwise)
{
    auto found = options.find("timeout");
    if (found == options.end()) return otherwise;
    char *end = nullptr;
    double value = std::strtod(found->second.c_str(), &end);
    if (end == found->second.c_str() || *end != 0 || !(value > 0)) throw std::invalid_argument("bad --timeout");
    return value;
}

std::string spf(const Options &options)
{
    try {
        Zorvane::Dns::Context dns({DNS::Ip(options.at("nameserver").c_str())});
        Zorvane::Dns::IpAddress client(options.at("ip").c_str());
        Zorvane::Dns::SpfStatus status(dns, "", client, options.at("helo").c_str(), options.at("sender").c_str(),
                                       seconds(options, Zorvane::Dns::SpfStatus::defaultSeconds));
        return status.result();
    } catch (const std::invalid_argument &) {
        throw;
    } catch (const std::runtime_error &error) {
        // an address that does not read, or a nameserver that is no IPv4 address
        throw std::invalid_argument(error.what());
    }
}

const Check checks[] = {
    {"spf", "--nameserver ADDR --ip IP --helo NAME --sender ADDR [--timeout SECONDS]",
     {"nameserver", "ip", "helo", "sender"}, {"timeout"}, spf},
};

bool listed(const std::vector<std::string> &names, const std::string &name)
{
    for (const std::string &candidate : names)
        if (name == candidate) return true;
    return false;
}

int usage(const char *problem)
{
    std::fprintf(stderr, "mail_check: %s\nusage:\n", problem);
    for (const Check &check : checks) std::fprintf(stderr, "  mail_check %s %s\n", check.name, check.usage);
    return usageError;
}

}

int main(int argc, char *argv[])
{
    if (argc < 2) return usage("no check named");
    const Check *check = nullptr;
    for (const Check &candidate : checks)
        if (std::strcmp(argv[1], candidate.name) == 0) check = &candidate;
    if (check == nullptr) return usage("unknown check");
    Options options;
    for (int index = 2; index < argc; index += 2) {
        if (std::strncmp(argv[index], "--", 2) != 0 || index + 1 >= argc) return usage("options come as --name value");
        std::string name = argv[index] + 2;
        if (!listed(check->required, name) && !listed(check->optional, name)) return usage("unknown option");
        if (!options.emplace(name, argv[index + 1]).second) return usage("option given twice");
    }
    for (const std::string &name : check->required)
        if (options.count(name) == 0) return usage("missing option");
    try {
        std::printf("%s\n", check->run(options).c_str());
    } catch (const std::invalid_argument &error) {
        return usage(error.what());
    }
    return 0;
}
