#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "browse/connection/header.h"

namespace Zorvane::Browse {

/**
 *  Collects a response head from pieces of any size, as they come off a
 *  socket, and parses it once its empty line has arrived. It takes no byte
 *  past the head, holds at most Header::maximumSize bytes, and fails
 *  as soon as more would be needed. Not copyable: the header points into
 *  the reader's own buffer.
 */
class HeadReader
{
private:
    std::string _buffer;
    std::optional<Header> _header;
    bool _secure;

public:
    /** secure is handed on to the header */
    explicit HeadReader(bool secure = false) : _secure(secure) {}
    HeadReader(const HeadReader &) = delete;
    HeadReader &operator=(const HeadReader &) = delete;
    virtual ~HeadReader() = default;

    /**
     *  Takes bytes up to the end of the head and returns how many it took;
     *  the rest belongs to the body. Throws the errors of Header, and
     *  "response head too large" when the head outgrows its limit. Takes
     *  nothing once the head is complete.
     */
    size_t feed(const char *data, size_t size);

    bool complete() const { return _header.has_value(); }

    /** the parsed head; only when complete */
    const Header &header() const { return *_header; }

    /** ready for the next head (after an interim response) */
    void reset();
};

}
