#pragma once
#include <cstddef>
#include <ostream>

#include "dns/ip.h"

namespace DNS {

/** the text form of one address, in a fixed buffer */
class Printable
{
private:
    char _buffer[46] = {};

public:
    /** throws the text of strerror when the address cannot be written */
    explicit Printable(const Ip &ip);
    virtual ~Printable() = default;

    const char *data() const { return _buffer; }
    size_t size() const;
};

std::ostream &operator<<(std::ostream &stream, const Printable &text);

}
