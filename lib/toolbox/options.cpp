/*
 * Keeps declared value options and flags in two maps that fix which names any source may set; each
 * source writes through store or raise, which also record the name as supplied, so the fallback
 * form of get can tell a supplied empty value from one never given.
 */
#include "toolbox/options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <getopt.h>

#include "toolbox/config_file.h"
#include "toolbox/get_opt.h"

namespace Zorvane::Toolbox {

namespace {

// what get and arg return for names and positions without a value
const std::string &emptyText()
{
    static const std::string empty;
    return empty;
}

// "0" and "false" leave a flag as it was; every other text raises it
bool raisesFlag(const char *text) { return strcmp(text, "0") != 0 && strcmp(text, "false") != 0; }

std::string variableName(const char *prefix, const std::string &name)
{
    std::string result = std::string(prefix) + "_" + name;
    // Example: prefix "app" and name "log-file" give "APP_LOG_FILE"; the prefix is uppercased too.
    for (auto &c : result) c = c == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return result;
}

}

Options::Options(const char **values) : Options(values, nullptr) {}

Options::Options(const char **values, const char **flags)
{
    // operator[] declares each value name with an empty value; a null array declares none.
    for (auto **name = values; name && *name; ++name) _values[*name];
    for (auto **name = flags; name && *name; ++name) _flags[*name] = false;
}

void Options::store(const std::string &name, const std::string &value)
{
    _values[name] = value;
    _supplied.insert(name);
}

void Options::raise(const std::string &name, const char *value)
{
    if (!raisesFlag(value)) return;
    _flags[name] = true;
    _supplied.insert(name);
}

bool Options::parse(const char *file)
{
    ConfigFile config;
    if (!config.parse(file)) return false;
    // Only declared names are looked up, so other keys in the file are ignored.
    for (auto &entry : _values) {
        if (config.exists(entry.first)) store(entry.first, config.get(entry.first));
    }
    for (auto &entry : _flags) {
        if (config.exists(entry.first)) raise(entry.first, config.get(entry.first).c_str());
    }
    return true;
}

bool Options::parseEnv(const char *prefix)
{
    for (auto &entry : _values) {
        const char *text = getenv(variableName(prefix, entry.first).c_str());
        if (text) store(entry.first, text);
    }
    for (auto &entry : _flags) {
        const char *text = getenv(variableName(prefix, entry.first).c_str());
        if (text) raise(entry.first, text);
    }
    return true;
}

bool Options::parse(int argc, const char **argv)
{
    GetOpt getopt(_values, _flags);
    // opterr = 0 stops getopt printing its own messages; rejections show only in the result.
    opterr = 0;
    // 0 rather than 1: glibc then also forgets the state of an earlier scan
    optind = 0;
    bool result = true;
    int index = 0;
    while (true) {
        // The option array holds only declared names, so an unknown option or one lacking its
        // argument comes back as a rejection; on a match index names the matched entry.
        int found = getopt_long_only(argc, const_cast<char *const *>(argv), "", getopt.options(), &index);
        if (found == -1) break;
        if (found == '?' || found == ':') {
            result = false;
            continue;
        }
        const std::string name = getopt.options()[index].name;
        // optarg is set only for value options, declared with a required argument; a flag on the
        // command line is raised directly, without the "0" or "false" check.
        if (optarg) store(name, optarg);
        else {
            _flags[name] = true;
            _supplied.insert(name);
        }
    }
    // glibc moves non-option arguments behind the options, so everything from optind on is
    // positional, in order.
    for (int i = optind; i < argc; ++i) _arguments.emplace_back(argv[i]);
    return result;
}

bool Options::flag(const std::string &name) const
{
    auto found = _flags.find(name);
    return found != _flags.end() && found->second;
}

const std::string &Options::get(const std::string &name) const
{
    auto found = _values.find(name);
    return found == _values.end() ? emptyText() : found->second;
}

std::string Options::get(const std::string &name, const std::string &fallback) const
{
    auto found = _values.find(name);
    // Both tests are needed: a declared option never supplied still holds "" in _values but
    // returns the fallback.
    if (found == _values.end() || !contains(name)) return fallback;
    return found->second;
}

const std::string &Options::arg(unsigned index) const
{
    return index < _arguments.size() ? _arguments[index] : emptyText();
}

}
