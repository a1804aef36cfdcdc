#pragma once
#include <cstdint>
#include <string>

#include "toolbox/options.h"

/**
 *  fennic's options: the configuration file (the one named by config-file,
 *  learnt from the environment and the command line first), then the
 *  environment (FENNIC_NAME), then the command line; later sources win.
 *  Construction throws std::runtime_error with the reason when a source
 *  cannot be read. Outlives the Application, which keeps references to
 *  some of its values.
 */
class Options
{
private:
    Zorvane::Toolbox::Options _options;

public:
    static constexpr const char *environmentPrefix = "FENNIC";
    static constexpr const char *defaultConfigFile = "/etc/zorvane/fennic.txt";

    Options(int argc, const char *argv[]);
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
    virtual ~Options() = default;

    // the usage text, to standard error
    static void usage(const char *program);

    // whether some source gave the option (an empty value counts)
    bool contains(const char *name) const { return _options.contains(name); }

    // the value given, or empty (also for a name that is no option)
    const std::string &get(const char *name) const { return _options.get(name); }

    // the value given, or the option's default when no source gave it
    std::string value(const char *name) const;

    // the decimal value of the leading digits of value(name): 0 without
    // any, the largest value for more than it holds
    uint64_t number(const char *name) const;
};
