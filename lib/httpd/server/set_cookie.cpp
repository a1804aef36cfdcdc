/*
 * Builds one set-cookie value in _value: the name and the value go through a URL encoder that
 * writes into _value through a string sink, and the attributes are appended unchanged.
 */
#include "httpd/server/set_cookie.h"

#include "filter/string.h"
#include "filter/url_encode.h"

namespace Zorvane::Httpd {

SetCookie::SetCookie(const char *name, size_t namesize, const char *value, size_t valuesize, const char *attributes,
                     size_t attributessize)
{
    // The reservation counts the unencoded sizes plus "=" and "; ", so encoding can still make the
    // string grow.
    _value.reserve(namesize + valuesize + attributessize + 3);
    Filter::String sink(&_value);
    Filter::UrlEncode encode(&sink);
    encode.process(name, namesize, false);
    // Written to the sink rather than the encoder, so the separator is not encoded.
    sink.append("=", 1, true);
    encode.process(value, valuesize, false);
    if (attributessize == 0) return;
    _value.append("; ").append(attributes, attributessize);
}

}
