#pragma once
#include <string>

#include "toolbox/options.h"

/**
 *  The options of the service, read from the configuration file, then the
 *  environment (VESTREL_ and the name upper-cased, "-" as "_"), then the
 *  command line; a later source overrides an earlier one. Only the
 *  environment and the command line choose the configuration file.
 */
class Options
{
public:
    // one option and the value it has when no source gives one
    struct Option
    {
        const char *name;
        const char *fallback;
    };

    static constexpr const char *defaultConfigFile = "/etc/zorvane/vestrel.txt";

private:
    Zorvane::Toolbox::Options _options;

public:
    /**
     *  Throws std::runtime_error "Unable to parse environment variable
     *  options", "Failed to parse command line arguments" (an unknown option
     *  or a missing value) or "Failed to parse config file " and the path
     *  (the file is required).
     */
    Options(int argc, const char **argv);
    virtual ~Options() = default;

    // writes the usage text to standard output
    static void usage();

    // every option of the service with its default, in the order of the table
    static const Option *table();
    static size_t size();

    // the value a source gave, else the option's default (empty for a name that is no option)
    std::string get(const char *name) const;

    // the value a source gave, else the fallback
    std::string get(const char *name, const char *fallback) const { return _options.get(name, fallback); }
};
