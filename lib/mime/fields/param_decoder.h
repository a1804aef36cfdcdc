#pragma once
#include <algorithm>
#include <string>

#include "filter/bounded_string.h"
#include "filter/charset.h"
#include "filter/converters.h"
#include "filter/percent_decode.h"

namespace Zorvane::Mime {

/**
 *  Percent-decodes RFC 2231 data and converts it from its charset into UTF-8,
 *  appending to a target string (not owned). An escape or a character split
 *  over two calls is completed by the next one. The converter is one this
 *  thread keeps open (a list may hold thousands of values of one charset),
 *  and one iconv does not know is no throw: it is not opened() and must not
 *  be given data.
 */
class ParamDecoder
{
private:
    Filter::BoundedString _sink;
    Filter::Charset _charset;
    Filter::HexDecode _decode;

public:
    // what a value may become when decoded: a line, or its own encoded size
    // when that is more (percent escapes of a one-byte charset give at most
    // two bytes of UTF-8 for three; TSCII gives 12 of one)
    static constexpr size_t line = 998;
    static size_t limit(size_t encoded) { return std::max(line, encoded); }

    // appends at most limit bytes: a value that would pass it is decoded no further (passed())
    ParamDecoder(const std::string &charset, std::string *target, size_t limit)
        : _sink(target, limit), _charset(&_sink, Filter::Converters::take(charset.c_str(), "utf-8")), _decode(&_charset)
    {}
    ParamDecoder(const ParamDecoder &) = delete;
    ParamDecoder &operator=(const ParamDecoder &) = delete;
    virtual ~ParamDecoder() = default;

    // false when iconv knows no conversion from the charset
    bool opened() const { return _charset.opened(); }
    // a block at a time, so that a value that grows past its limit is not decoded further
    void process(const char *data, size_t size)
    {
        for (size_t offset = 0; offset < size && !_sink.passed(); offset += Filter::Result::blockSize)
            _decode.process(data + offset, std::min(Filter::Result::blockSize, size - offset), false);
    }
    // the end of a run of converted text, before anything is appended to the
    // target past the decoder and at the end of the value: what the converter
    // holds back (a letter a combining mark may follow) goes out
    void finish() { _charset.flush(); }
    // the value grew past its limit: what was appended is no whole value
    bool passed() const { return _sink.passed(); }
    // room for another section of the value, of that encoded size
    void widen(size_t encoded) { _sink.widen(encoded); }
};

}
