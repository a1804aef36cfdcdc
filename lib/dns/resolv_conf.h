#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dns/ip.h"

namespace DNS {

/** size of the text without trailing white space */
size_t linesize(const char *text, size_t size);
/** the number of leading white-space characters */
size_t whitesize(const char *text, size_t size);
/** the first white-space character, or null */
const char *findwhite(const char *text, size_t size);
/** the offset of the keyword's value: the keyword (any case), white space, then the value; 0 when the line is no such
 * line */
size_t check(const char *line, size_t size, const char *keyword);

/**
 *  The resolver configuration of a resolv.conf file: nameservers, search
 *  paths and the options timeout, attempts, rotate and ndots.
 */
class ResolvConf
{
private:
    std::vector<Ip> _nameservers;
    std::vector<std::string> _searchpaths;
    int64_t _timeout = 5;
    int64_t _attempts = 2;
    bool _rotate = false;
    uint8_t _ndots = 1;

public:
    /**
     *  Throws the path and ": failed to open file". A line that cannot be
     *  read fails the whole file in strict mode (path, ": " and the reason)
     *  and is skipped otherwise.
     */
    ResolvConf(const char *path, bool strict);
    virtual ~ResolvConf() = default;

    size_t nameservers() const { return _nameservers.size(); }
    const Ip &nameserver(size_t index) const { return _nameservers[index]; }
    size_t searchpaths() const { return _searchpaths.size(); }
    const std::string &searchpath(size_t index) const { return _searchpaths[index]; }
    int64_t timeout() const { return _timeout; }
    int64_t attempts() const { return _attempts; }
    bool rotate() const { return _rotate; }
    uint8_t ndots() const { return _ndots; }

    /** one line without its trailing white space; throws what it cannot read */
    void parse(const char *line, size_t size);
    void nameserver(const char *value, size_t size);
    void domain(const char *value, size_t size);
    void search(const char *value, size_t size);
    void options(const char *value, size_t size);
    void option(const char *option, size_t size);
};

/** the domain of the host name: what follows its first dot, or the empty text */
class LocalDomain
{
private:
    char _hostname[64 + 1] = {};
    const char *_domain = nullptr;

public:
    /** throws the text of strerror when gethostname fails */
    LocalDomain();
    virtual ~LocalDomain() = default;

    operator const char *() const { return _domain ? _domain : ""; }
};

}
