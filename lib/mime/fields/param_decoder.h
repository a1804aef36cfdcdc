#pragma once
#include <string>

#include "filter/charset.h"
#include "filter/percent_decode.h"
#include "filter/string.h"

namespace Zorvane::Mime {

/**
 *  Percent-decodes RFC 2231 data and converts it from its charset into UTF-8,
 *  appending to a target string (not owned). An escape or a character split
 *  over two calls is completed by the next one. Throws "Conversion not
 *  possible" when iconv does not know the charset.
 */
class ParamDecoder
{
private:
    Filter::String _sink;
    Filter::Charset _charset;
    Filter::HexDecode _decode;

public:
    ParamDecoder(const std::string &charset, std::string *target)
        : _sink(target), _charset(&_sink, charset.c_str(), "utf-8"), _decode(&_charset)
    {}
    ParamDecoder(const ParamDecoder &) = delete;
    ParamDecoder &operator=(const ParamDecoder &) = delete;
    virtual ~ParamDecoder() = default;

    void process(const char *data, size_t size) { _decode.process(data, size, false); }
};

}
