#pragma once
#include "filter/buffer_size.h"

namespace Zorvane::Mime {

class ContentTransferEncoding;

/**
 *  What the transport of a header accepts; every writer consults it. The two
 *  preset sets live from first use until exit and may be shared by threads.
 */
class Capabilities
{
public:
    // bytes of 0x80 and above may be written without RFC 2047 or RFC 2231 encoding
    bool eightbit = false;
    // read only by the header-line writer of the mail header model
    bool verbatim = false;
    // maximum line length in bytes, preferred line length in characters
    Filter::BufferSize limits{998, 78};

    Capabilities() = default;
    Capabilities(bool eightbit, bool verbatim, const Filter::BufferSize &limits)
        : eightbit(eightbit), verbatim(verbatim), limits(limits)
    {}
    virtual ~Capabilities() = default;

    // 7-bit text, lines of at most 998 bytes, preferably 78 characters
    static const Capabilities &standard();
    // the same limits, with UTF-8 text allowed
    static const Capabilities &utf8();

    // whether a body in this transfer encoding can be sent as it is
    bool compatible(const ContentTransferEncoding &encoding) const;

    size_t maximum() const { return limits.bytes; }
    size_t preferred() const { return limits.characters; }
};

}
