#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace DNS {

class Response;

/**
 *  The names whose records in an answer belong to its question: the
 *  question name and the names its CNAME chain in the same answer leads to.
 *  Records of other owners (which a server may add to poison a cache), and
 *  records of another class than the question's (CH, ANY), are not the
 *  answer. Empty when the answer has no question that parses.
 */
class Owners
{
private:
    std::vector<std::string> _names;
    uint16_t _dnsclass = 0;

public:
    explicit Owners(const Response &response);
    virtual ~Owners() = default;

    /** the same DNS name as one of the owners (letter case and a final dot do not matter) */
    bool contains(const char *name) const;

    bool empty() const { return _names.empty(); }

    /** the question's class: only records of it answer */
    uint16_t dnsclass() const { return _dnsclass; }
};

}
