/*
 * Reads a resolv.conf file line by line into nameservers, search paths and options. Each line
 * loses its trailing white space in linesize, is matched to a keyword by check, and is handed by
 * parse to the method for that keyword. A line that throws fails the whole file in strict mode and
 * is skipped otherwise. When no search line yields a path, the host's own domain from LocalDomain
 * becomes the only search path.
 */
#include "dns/resolv_conf.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <strings.h>
#include <unistd.h>

namespace DNS {

namespace {

constexpr int64_t maxTimeout = 30;
constexpr int64_t maxAttempts = 5;
constexpr int maxNdots = 15;

bool white(char c) { return isspace(static_cast<unsigned char>(c)); }

/** the number following a "name:" option (atoi), or false when the option is another */
bool number(const char *option, size_t size, const char *name, long &value)
{
    size_t length = strlen(name);
    if (size < length || strncmp(option, name, length) != 0) return false;
    // The text after the colon is copied so that atol stops at its end; text that is no number
    // reads as 0, so "timeout:x" sets a timeout of 0.
    value = atol(std::string(option + length, size - length).c_str());
    return true;
}

}

size_t linesize(const char *text, size_t size)
{
    while (size > 0 && white(text[size - 1])) --size;
    return size;
}

size_t whitesize(const char *text, size_t size)
{
    size_t count = 0;
    while (count < size && white(text[count])) ++count;
    return count;
}

const char *findwhite(const char *text, size_t size)
{
    for (size_t index = 0; index < size; ++index)
        if (white(text[index])) return text + index;
    return nullptr;
}

size_t check(const char *line, size_t size, const char *keyword)
{
    size_t length = strlen(keyword);
    if (size <= length || strncasecmp(line, keyword, length) != 0) return 0;
    size_t white = whitesize(line + length, size - length);
    if (white == 0 || length + white >= size) return 0;
    return length + white;
}

ResolvConf::ResolvConf(const char *path, bool strict)
{
    std::ifstream file(path);
    if (!file) throw std::runtime_error(std::string(path) + ": failed to open file");
    std::string line;
    while (std::getline(file, line)) {
        try {
            parse(line.data(), linesize(line.data(), line.size()));
        } catch (const std::runtime_error &error) {
            if (strict) throw std::runtime_error(std::string(path) + ": " + error.what());
        }
    }
    if (!_searchpaths.empty()) return;
    LocalDomain local;
    // A host name without a dot gives an empty domain, and no path is added.
    if (*static_cast<const char *>(local)) _searchpaths.emplace_back(local);
}

void ResolvConf::parse(const char *line, size_t size)
{
    // Comments are recognised only by ';' or '#' in the first column; blank lines are skipped as
    // well.
    if (size == 0 || line[0] == ';' || line[0] == '#') return;
    if (size_t offset = check(line, size, "nameserver")) return nameserver(line + offset, size - offset);
    if (size_t offset = check(line, size, "options")) return options(line + offset, size - offset);
    if (size_t offset = check(line, size, "domain")) return domain(line + offset, size - offset);
    if (size_t offset = check(line, size, "search")) return search(line + offset, size - offset);
    throw std::runtime_error("unrecognized: " + std::string(line, size));
}

void ResolvConf::nameserver(const char *value, size_t size)
{
    _nameservers.emplace_back(std::string(value, size).c_str());
}

void ResolvConf::domain(const char *value, size_t size)
{
    // Every domain line throws, so it fails a strict read and is ignored otherwise; search paths
    // then come only from search lines or the host name.
    throw std::runtime_error("not implemented: domain " + std::string(value, size));
}

void ResolvConf::search(const char *value, size_t size)
{
    // Each search line replaces the paths of an earlier one; its words are split at any white
    // space.
    _searchpaths.clear();
    while (size > 0) {
        size_t skip = whitesize(value, size);
        value += skip;
        size -= skip;
        if (size == 0) break;
        const char *end = findwhite(value, size);
        size_t length = end ? size_t(end - value) : size;
        _searchpaths.emplace_back(value, length);
        value += length;
        size -= length;
    }
}

void ResolvConf::options(const char *value, size_t size)
{
    while (size > 0) {
        // Options are split only at space characters: two spaces in a row give an empty option,
        // which matches nothing and is ignored, and a tab stays inside an option.
        const char *end = static_cast<const char *>(memchr(value, ' ', size));
        size_t length = end ? size_t(end - value) : size;
        option(value, length);
        if (!end) break;
        value += length + 1;
        size -= length + 1;
    }
}

void ResolvConf::option(const char *option, size_t size)
{
    long value;
    // Unknown options are ignored without error. Timeout and attempts are only capped from above,
    // while ndots is clamped to 0..15 so that it fits uint8_t: "ndots:40" gives 15.
    if (size >= 6 && strncmp(option, "rotate", 6) == 0) _rotate = true;
    else if (number(option, size, "timeout:", value)) _timeout = std::min<int64_t>(value, maxTimeout);
    else if (number(option, size, "attempts:", value)) _attempts = std::min<int64_t>(value, maxAttempts);
    else if (number(option, size, "ndots:", value)) _ndots = uint8_t(std::clamp<long>(value, 0, maxNdots));
}

LocalDomain::LocalDomain()
{
    // Passing one byte less than the buffer keeps its last, zero-initialised byte as a terminator
    // even when the name is cut short.
    if (gethostname(_hostname, sizeof _hostname - 1) != 0) throw std::runtime_error(strerror(errno));
    size_t length = strlen(_hostname);
    // The trailing dot is dropped so that "host.example.org." gives the domain "example.org".
    if (length > 0 && _hostname[length - 1] == '.') _hostname[length - 1] = '\0';
    const char *dot = strchr(_hostname, '.');
    // _domain points into this object's own _hostname; without a dot it stays null and the
    // conversion yields "".
    _domain = dot ? dot + 1 : nullptr;
}

}
