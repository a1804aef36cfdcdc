/*
 * Chooses http or https by matching the URL text's prefix without regard to case. It then starts a
 * connection to the given address with the URL's host name and effective port; any other scheme
 * becomes a Failure that reports from the loop.
 */
#include "browse/client/connector.h"

#include <strings.h>

#include "browse/client/failure.h"
#include "browse/url/url.h"

namespace Zorvane::Browse {

namespace {

constexpr char httpPrefix[] = "http://";
constexpr char httpsPrefix[] = "https://";

/** the text begins with the prefix and has more after it */
bool begins(const Url &url, const char *prefix, size_t length)
{
    return url.length() > length - 1 && strncasecmp(url.text(), prefix, length) == 0;
}

}

Connector::Scheme Connector::scheme(const Url &url)
{
    if (begins(url, httpPrefix, sizeof httpPrefix - 1)) return Scheme::http;
    if (begins(url, httpsPrefix, sizeof httpsPrefix - 1)) return Scheme::https;
    return Scheme::other;
}

Operation *Connector::connect(const Url &url, const DNS::Ip &address, Handler *handler)
{
    switch (scheme(url)) {
    case Scheme::http: return http(url.hostname(), address, url.effectiveport(), handler);
    case Scheme::https: return https(url.hostname(), address, url.effectiveport(), handler);
    default: return new Failure(_loop, "protocol not supported", handler);
    }
}

}
