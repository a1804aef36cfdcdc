#pragma once
#include <map>
#include <string>

namespace Zorvane::Toolbox {

/**
 *  The "key: value" or "key = value" lines of a configuration file. Lines
 *  starting with "#" or ";" are comments; lines without ":" or "=" are skipped.
 *  Lines of any length are read whole.
 */
class ConfigFile
{
private:
    std::map<std::string, std::string> _values;
    std::string _error;

public:
    ConfigFile() = default;
    explicit ConfigFile(const std::string &file) { parse(file); }
    virtual ~ConfigFile() = default;

    // false when the file cannot be opened or read (a directory, a read
    // error); the values then stay as they were
    bool parse(const std::string &file);

    bool exists(const std::string &key) const { return _values.count(key) > 0; }
    const std::string &get(const std::string &key) const;
    const std::string &operator[](const std::string &key) const { return get(key); }

    const std::map<std::string, std::string> &values() const { return _values; }
    const std::string &error() const { return _error; }
};

}
