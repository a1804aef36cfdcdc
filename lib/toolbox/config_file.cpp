#include "toolbox/config_file.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <regex.h>

namespace Zorvane::Toolbox {

namespace {

// the last word before the first ":" or "=", and everything after the
// separator and the white space that follows it
constexpr const char *linePattern = "\\s*([^ :=]*)\\s*[:=]\\s*(.*)\\s*";
constexpr size_t keyMatch = 1;
constexpr size_t valueMatch = 2;
constexpr size_t matchCount = 3;

const std::string emptyString;

class Expression
{
public:
    regex_t regex;
    Expression()
    {
        if (regcomp(&regex, linePattern, REG_EXTENDED | REG_ICASE) != 0)
            throw std::runtime_error("invalid configuration pattern");
    }
    ~Expression() { regfree(&regex); }
    Expression(const Expression &) = delete;
    Expression &operator=(const Expression &) = delete;
};

bool isComment(const std::string &line) { return !line.empty() && (line[0] == '#' || line[0] == ';'); }

void trimEnd(std::string &value)
{
    auto end = value.find_last_not_of(" \r\n\t");
    value.erase(end == std::string::npos ? 0 : end + 1);
}

}

const std::string &ConfigFile::get(const std::string &key) const
{
    auto found = _values.find(key);
    return found == _values.end() ? emptyString : found->second;
}

bool ConfigFile::parse(const std::string &file)
{
    std::ifstream stream(file);
    if (!stream.is_open()) {
        _error = "File " + file + " could not be opened";
        return false;
    }
    // read into a fresh map: a file that fails half way changes nothing
    std::map<std::string, std::string> values;
    Expression expression;
    std::string line;
    while (std::getline(stream, line)) {
        if (isComment(line)) continue;
        std::replace(line.begin(), line.end(), '\t', ' ');
        regmatch_t matches[matchCount];
        if (regexec(&expression.regex, line.c_str(), matchCount, matches, 0) != 0) continue;
        auto piece = [&line, &matches](size_t index) {
            return line.substr(matches[index].rm_so, matches[index].rm_eo - matches[index].rm_so);
        };
        std::string value = piece(valueMatch);
        trimEnd(value);
        values[piece(keyMatch)] = std::move(value);
    }
    // a directory or a read error ends the lines like the end of a file
    // would; taken for an empty file, it would start a service on defaults
    if (stream.bad()) {
        _error = "File " + file + " could not be read";
        return false;
    }
    _error.clear();
    _values = std::move(values);
    return true;
}

}
