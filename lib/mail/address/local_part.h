#pragma once
#include <cstddef>
#include <string>

#include "mail/address/fault.h"

namespace Zorvane::Mime {

/**
 *  The local part of an address read from the start of a text: words and
 *  quoted strings joined by dots, decoded (RFC 2047 encoded words included).
 *  Throws "empty local part" or "invalid local part".
 */
class LocalPart
{
private:
    std::string _value;
    size_t _consumed = 0;
    // raw 8-bit bytes in a word or a quoted string (decoded encoded words do not count)
    bool _eightbit = false;

    // fills a part made empty, in place
    void read(const char *text, size_t length, Fault &fault);
    // empties the part for another read, keeping the room of a short value
    void clear();
    friend class Address;

public:
    // the longest local part that holds encoded words, decoded: an address is written on one line, and one that
    // grows past it is refused as it is decoded, not after
    static constexpr size_t longestDecoded = 998;

    LocalPart() = default;
    LocalPart(const char *text, size_t length);
    // the same without a throw: what the other throws is told in fault
    LocalPart(const char *text, size_t length, Fault &fault);
    virtual ~LocalPart() = default;
    // moved when a reader builds it in place
    LocalPart(const LocalPart &) = default;
    LocalPart(LocalPart &&) = default;
    LocalPart &operator=(const LocalPart &) = default;
    LocalPart &operator=(LocalPart &&) = default;
    const std::string &value() const { return _value; }
    size_t consumed() const { return _consumed; }
    bool eightbit() const { return _eightbit; }
};

}
