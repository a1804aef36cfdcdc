#pragma once
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "browse/connection/head_reader.h"
#include "browse/connection/header.h"

namespace Support {

/**
 *  A response head collected from pieces of any size into a copy of its
 *  own and parsed once its end is found: the reading of a head done the
 *  simple way, to hold the connection's in-place reading against.
 *  Not copyable: the header points into the collector's copy.
 */
class HeadCollector
{
private:
    Zorvane::Browse::HeadReader _reader;
    std::string _buffer;
    std::optional<Zorvane::Browse::Header> _header;
    bool _secure;

public:
    /** secure is handed on to the header */
    explicit HeadCollector(bool secure = false) : _secure(secure) {}
    HeadCollector(const HeadCollector &) = delete;
    HeadCollector &operator=(const HeadCollector &) = delete;

    /**
     *  Takes the bytes up to the end of the head and parses them once it is
     *  complete; returns how many it took, the rest belongs to the body.
     *  Throws the errors of Header, and "response head too large" when the
     *  head outgrows its limit. Takes nothing once the head is complete.
     */
    size_t feed(const char *data, size_t size)
    {
        using Result = Zorvane::Browse::HeadReader::Result;
        if (_header) return 0;
        size_t taken = _reader.scan(data, size);
        _buffer.append(data, taken);
        if (_reader.result() == Result::tooLarge) throw std::runtime_error("response head too large");
        if (_reader.result() == Result::complete) _header.emplace(_buffer.data(), _buffer.size(), _secure, false);
        return taken;
    }

    bool complete() const { return _header.has_value(); }

    /** the parsed head; only when complete */
    const Zorvane::Browse::Header &header() const { return *_header; }

    /** what the reader found: more, complete or too large, and how many bytes of head */
    const Zorvane::Browse::HeadReader &reader() const { return _reader; }

    /** ready for the next head (after an interim response) */
    void reset()
    {
        _header.reset();
        _buffer.clear();
        _reader.reset();
    }
};

}
