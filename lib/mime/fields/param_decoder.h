#pragma once
#include <string>

#include "filter/charset.h"
#include "filter/converters.h"
#include "filter/percent_decode.h"
#include "filter/string.h"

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
    Filter::String _sink;
    Filter::Charset _charset;
    Filter::HexDecode _decode;

public:
    ParamDecoder(const std::string &charset, std::string *target)
        : _sink(target), _charset(&_sink, Filter::Converters::take(charset.c_str(), "utf-8")), _decode(&_charset)
    {}
    ParamDecoder(const ParamDecoder &) = delete;
    ParamDecoder &operator=(const ParamDecoder &) = delete;
    virtual ~ParamDecoder() = default;

    // false when iconv knows no conversion from the charset
    bool opened() const { return _charset.opened(); }
    void process(const char *data, size_t size) { _decode.process(data, size, false); }
};

}
