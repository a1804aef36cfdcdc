#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "dns/ip.h"

namespace Zorvane::Network {

class Buffer;

/**
 *  The reply of a SOCKS5 proxy to a CONNECT request, as received: version,
 *  reply code, reserved octet, address type, bound address and port. Also
 *  collects itself from a socket's input, byte by byte if need be.
 */
class SocksReply
{
public:
    /** what collect() found */
    enum class Progress { incomplete, complete, invalid };

    static constexpr size_t capacity = 512;

private:
    unsigned char _data[capacity] = {};

    /** bytes received, and the length the address type asks for (0 while unknown) */
    size_t _received = 0;
    size_t _expected = 0;

public:
    /** the length of a reply from its first five bytes; 0 for an unknown address type */
    static size_t length(const unsigned char *head);

    /**
     *  Takes reply bytes from the front of the input, never more than the
     *  reply; what follows the reply stays. Invalid: an unknown address
     *  type, of which the length cannot be known.
     */
    Progress collect(Buffer &input);

    bool complete() const { return _expected != 0 && _received == _expected; }
    size_t received() const { return _received; }
    size_t size() const { return _expected; }
    const unsigned char *data() const { return _data; }

    uint8_t version() const { return _data[0]; }
    /** 0 succeeded; RFC 1928 failure codes 1 to 8 */
    uint8_t code() const { return _data[1]; }
    uint8_t reserved() const { return _data[2]; }
    /** 1 IPv4, 3 domain name, 4 IPv6 */
    uint8_t type() const { return _data[3]; }

    /** the bound address of type 1 or 4; no address (version 0) otherwise */
    DNS::Ip address() const;

    /** the bound name of type 3, empty otherwise */
    std::string name() const;

    uint16_t port() const;
};

/**
 *  The CONNECT request to an IPv4 or IPv6 address and its wire form:
 *  version 5, command 1, reserved, address type, address, port.
 */
class Socks5Request
{
private:
    static constexpr uint8_t command = 1;
    unsigned char _wire[22] = {};
    size_t _size = 0;

public:
    Socks5Request(const DNS::Ip &ip, uint16_t port);
    virtual ~Socks5Request() = default;

    const char *data() const { return reinterpret_cast<const char *>(_wire); }
    size_t size() const { return _size; }
};

}
