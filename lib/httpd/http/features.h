#pragma once
#include <cstdint>
#include <ctime>

#include "httpd/http/etags.h"

namespace Zorvane::Httpd {

class Header;

/**
 *  What a response needs to know of its request, kept after the head is
 *  gone: method, version, keep-alive, if-modified-since and the entity tags
 *  of "if-none-match".
 */
class Features
{
public:
    // flag bits
    static constexpr uint8_t aboveVersion10 = 1;
    static constexpr uint8_t keepAlive = 2;

private:
    int _method;
    uint8_t _major;
    uint8_t _minor;
    time_t _ifModifiedSince;
    uint8_t _flags;
    ETags _etags;

public:
    explicit Features(const Header &header);
    virtual ~Features() = default;

    int method() const { return _method; }
    uint8_t major() const { return _major; }
    uint8_t minor() const { return _minor; }
    time_t ifModifiedSince() const { return _ifModifiedSince; }
    uint8_t flags() const { return _flags; }
    bool above10() const { return _flags & aboveVersion10; }
    bool keepalive() const { return _flags & keepAlive; }
    const ETags &etags() const { return _etags; }
};

}
