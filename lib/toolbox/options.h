#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Zorvane::Toolbox {

/**
 *  A program's named options, filled from a configuration file, the
 *  environment (PREFIX_NAME, "-" becoming "_") and the command line
 *  ("-name value", "--name=value", flags as "-name"). Each source overwrites
 *  what an earlier one stored. Names are case-sensitive. Bad input is
 *  reported through the bool results; nothing throws for it.
 */
class Options
{
private:
    // the names that some source supplied
    std::set<std::string> _supplied;
    // every declared value option, "" until supplied
    std::map<std::string, std::string> _values;
    // every declared flag, false until supplied
    std::map<std::string, bool> _flags;
    // positional command-line arguments in order
    std::vector<std::string> _arguments;

    void store(const std::string &name, const std::string &value);
    void raise(const std::string &name, const char *value);

public:
    explicit Options(const char **values);
    Options(const char **values, const char **flags);
    virtual ~Options() = default;

    // false when the file cannot be opened or read; then no option changes
    bool parse(const char *file);
    bool parse(const std::string &file) { return parse(file.c_str()); }

    // always true
    bool parseEnv(const char *prefix);

    // false when an argument was rejected (the others are still taken); not
    // reentrant: getopt keeps global state
    bool parse(int argc, const char **argv);

    bool contains(const char *name) const { return _supplied.count(name) > 0; }
    bool contains(const std::string &name) const { return _supplied.count(name) > 0; }

    // a flag's state, false for undeclared names
    bool flag(const std::string &name) const;

    // the value; a shared empty string for flags and undeclared names
    const std::string &get(const char *name) const { return get(std::string(name)); }
    const std::string &get(const std::string &name) const;

    // the value when some source supplied it, else the default
    std::string get(const char *name, const char *fallback) const
    {
        return get(std::string(name), std::string(fallback));
    }
    std::string get(const char *name, const std::string &fallback) const { return get(std::string(name), fallback); }
    std::string get(const std::string &name, const char *fallback) const { return get(name, std::string(fallback)); }
    std::string get(const std::string &name, const std::string &fallback) const;

    size_t argc() const { return _arguments.size(); }
    const std::string &arg(unsigned index) const;
};

}
