#pragma once
#include <cstddef>
#include <list>
#include <map>
#include <string>

#include <strings.h>

#include "dns/ip.h"

namespace DNS {

class Handler;
class Operation;
class Request;

/**
 *  The hosts table of a hosts file: names (any case) to addresses and back,
 *  in file order. Loaded once; never reloaded while its core lives.
 */
class Hosts
{
public:
    struct HostnameCompare
    {
        bool operator()(const char *a, const char *b) const { return strcasecmp(a, b) < 0; }
    };

private:
    /** the names read; a list, so that pointers to their text stay valid */
    std::list<std::string> _names;
    std::multimap<const char *, Ip, HostnameCompare> _addresses;
    std::multimap<Ip, const char *> _hostnames;

public:
    Hosts() = default;
    /** throws the path and ": failed to open file" */
    explicit Hosts(const char *path);
    Hosts(const Hosts &) = delete;
    Hosts &operator=(const Hosts &) = delete;
    virtual ~Hosts() = default;

    /** adds the lines of the file; false when it cannot be opened */
    bool load(const char *path);

    /** one line; false when its address is not valid (the line is ignored) */
    bool parse(const char *line, size_t size);

    /** the first address of the name with that version (0 takes any), or null */
    const Ip *lookup(const char *name, unsigned version) const;

    /** the first name of the address, or null */
    const char *lookup(const Ip &ip) const;

    /** answers the request's question from the table through the handler's onReceived */
    void notify(const Request &request, Handler *handler, const Operation *operation) const;
};

}
