/*
 * Copies from a parsed Header what a response needs, so that it stays valid after the head's text
 * is gone; the version test and keep-alive are packed into flag bits.
 */
#include "httpd/http/features.h"

#include "httpd/http/header.h"

namespace Zorvane::Httpd {

namespace {

uint8_t flagsOf(const Header &header)
{
    const auto &version = header.version();
    // Any version past 1.0 sets the flag: 1.1 and 2.0 do, while 1.0 and 0.9 do not.
    const bool above = version.major() > 1 || (version.major() == 1 && version.minor() != 0);
    return (above ? Features::aboveVersion10 : 0) | (header.keepalive() ? Features::keepAlive : 0);
}

}

Features::Features(const Header &header)
    : _method(header.method().code()), _major(header.version().major()), _minor(header.version().minor()),
      _ifModifiedSince(header.ifModifiedSince()), _flags(flagsOf(header)), _etags(header, "if-none-match")
{}

}
