/*
 * Reads fennic's options from three sources in a fixed order and answers lookups with per-option
 * defaults. A throwaway first parse of the environment and the command line only learns which
 * configuration file to read. The real parse reads that file, then the environment and the command
 * line again, so both are read after it. The table of names and fallbacks feeds both the name list
 * each Toolbox::Options is built with and the defaults that value() and number() fall back to.
 * usage() prints fixed help text with the program name put in.
 */
#include "fennic/options.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// One option: the name every source spells it by, and the value value() returns when no source
// gave it.
struct Option
{
    const char *name;
    // null: none
    const char *fallback;
};

// The order of this table is the order of names(); a name not listed here gets an empty value()
// and a number() of 0.
constexpr Option table[] = {
    {"application-log", "/dev/stdout"},
    {"user", nullptr},
    {"endpoint", nullptr},
    {"address", nullptr},
    {"from", nullptr},
    {"exchange", nullptr},
    {"routingkey", nullptr},
    {"config-file", Options::defaultConfigFile},
    {"qos", "100"},
    {"filter", nullptr},
    {"port", "8080"},
};

constexpr size_t optionCount = sizeof(table) / sizeof(table[0]);

// the names as the option mechanism takes them, null-terminated
const char **names()
{
    // Built once, on the first call; the extra last slot stays null from value-initialisation and
    // marks the end of the list.
    static std::array<const char *, optionCount + 1> list = [] {
        std::array<const char *, optionCount + 1> result{};
        for (size_t i = 0; i < optionCount; ++i) result[i] = table[i].name;
        return result;
    }();
    // The array is static, so the pointer stays valid for the rest of the program.
    return list.data();
}

// reads the environment, then the command line
void readOverrides(Zorvane::Toolbox::Options &options, int argc, const char *argv[])
{
    // Environment first and command line second, so command line values are the last ones parsed.
    if (!options.parseEnv(Options::environmentPrefix)) {
        throw std::runtime_error("Unable to parse environment variable options");
    }
    if (!options.parse(argc, argv)) throw std::runtime_error("failed to parse command line arguments");
}

// The null entry is where usage() prints the line that names the program.
constexpr const char *usageLines[] = {
    "",
    nullptr, // the line with the program
    "",
    "  Supported options",
    "      --config-file <file>            (default: /etc/zorvane/fennic.txt)  alternative config file",
    "      --application-log <stream/file> (required)                              where to log application "
    "errors/info: std{err,out},/path/to/filestdout",
    "      --endpoint <url>                (required)                              address of the http endpoint to "
    "POST data to",
    "      --address <url>                 (required)                              rabbitmq address from which "
    "message are consumed",
    "      --from <name>                   (required)                              the queue or "
    "exchange:routingkey from which messages are read",
    "      --exchange <exchange>           (default: )                             rabbitmq exchange to publish "
    "message to",
    "      --routingkey                    <(default: )                            routing key for published "
    "messages",
    "      --qos <uint>                    (default: 100)                          prefetch amount",
    "      --filter <JSON pointers>        (default: )                             blacklist to filter data sent to "
    "endpoint",
    "      --port <uint>                   (default: 8080)                         http port that exposes metrics via "
    "/metrics",
    "",
    "AMQP address should start with \"amqp://\" or \"amqps://\"",
};

}

Options::Options(int argc, const char *argv[]) : _options(names())
{
    // only to learn which configuration file to read first
    Zorvane::Toolbox::Options early(names());
    // The early parse throws just as the full one does, so a bad environment or command line fails
    // before any file is opened.
    readOverrides(early, argc, argv);
    const std::string file = early.get("config-file", defaultConfigFile);
    // A file that cannot be parsed is fatal, the default file included.
    if (!_options.parse(file)) throw std::runtime_error("failed to parse config file " + file);
    // Parsed again after the file, so environment and command line are read last.
    readOverrides(_options, argc, argv);
}

void Options::usage(const char *program)
{
    for (const char *line : usageLines) {
        if (line) fprintf(stderr, "%s\n", line);
        else fprintf(stderr, "Usage: %s [options]\n", program ? program : "fennic");
        fflush(stderr);
    }
}

std::string Options::value(const char *name) const
{
    for (const auto &option : table) {
        // The fallback applies only to names in the table; a null fallback becomes the empty
        // string.
        if (strcmp(option.name, name) == 0) return _options.get(name, option.fallback ? option.fallback : "");
    }
    return std::string();
}

uint64_t Options::number(const char *name) const
{
    constexpr uint64_t decimalBase = 10;
    const std::string text = value(name);
    uint64_t result = 0;
    for (char c : text) {
        // Reading stops at the first non-digit: "100ms" gives 100, and "-1" or "" gives 0.
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checked before multiplying. With result 1844674407370955161 and digit 6, (UINT64_MAX -
        // 6) / 10 is 1844674407370955160, smaller than result, so the answer is UINT64_MAX. With
        // digit 5 the bound equals result, and the answer is exactly UINT64_MAX.
        if (result > (UINT64_MAX - digit) / decimalBase) return UINT64_MAX;
        result = result * decimalBase + digit;
    }
    return result;
}
