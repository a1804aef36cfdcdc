#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dns/ip.h"

namespace Zorvane::Network {

class TcpSocket;

/**
 *  A PROXY protocol version 2 header: the 16-byte fixed part and the
 *  address block exactly as on the wire, then the TLV vector (owned, none
 *  when the length field covers only the address block). Read from a
 *  connection that a load balancer opened, or built for sending.
 */
class ProxyHeader
{
public:
    static constexpr size_t fixedSize = 16;
    static constexpr size_t largestBlock = 216;

    // command (low nibble of byte 12)
    static constexpr uint8_t commandLocal = 0;
    static constexpr uint8_t commandProxy = 1;

    // address family (high nibble of byte 13)
    static constexpr uint8_t familyUnspecified = 0;
    static constexpr uint8_t familyInet = 1;
    static constexpr uint8_t familyInet6 = 2;
    static constexpr uint8_t familyUnix = 3;

private:
    unsigned char _header[fixedSize + largestBlock] = {};
    std::unique_ptr<unsigned char[]> _tlv;

    /** the address of the block at the offset, for family 1 or 2 */
    DNS::Ip address(size_t offset) const;
    uint16_t port(size_t index) const;

public:
    /** the length of the address block of a family: 12, 36, 216, or 0 */
    static size_t blockSize(uint8_t family);

    /**
     *  Reads a header from the connection, blocking for at most timeout
     *  seconds, and consumes exactly its bytes. Throws std::runtime_error:
     *  the system's text (ETIMEDOUT when nothing came in time), "HAProxy
     *  header is not available", "HAProxy header was not available",
     *  "HAProxy header is not correct", "Haproxy value vector was malformed
     *  or incomplete".
     */
    ProxyHeader(const TcpSocket *socket, double timeout);
    ProxyHeader(int fd, double timeout);

    /** a PROXY header over a stream; "ip version mismatch", "unsupported ip version" */
    ProxyHeader(const DNS::Ip &source, uint16_t sourceport, const DNS::Ip &destination, uint16_t destinationport);

    ProxyHeader(const ProxyHeader &) = delete;
    ProxyHeader &operator=(const ProxyHeader &) = delete;
    virtual ~ProxyHeader() = default;

    uint8_t version() const { return _header[12] >> 4; }
    uint8_t command() const { return _header[12] & 0x0f; }
    uint8_t family() const { return _header[13] >> 4; }
    uint8_t transport() const { return _header[13] & 0x0f; }

    /** the length field: address block plus TLV vector */
    uint16_t length() const { return static_cast<uint16_t>(_header[14] << 8 | _header[15]); }

    /** the addresses and ports of family 1 or 2; no address and port 0 otherwise */
    DNS::Ip sourceAddress() const;
    DNS::Ip destinationAddress() const;
    uint16_t sourcePort() const;
    uint16_t destinationPort() const;

    /** the wire form without TLV vector: the fixed part and the address block */
    const char *data() const { return reinterpret_cast<const char *>(_header); }
    size_t size() const { return fixedSize + blockSize(family()); }

    /** the TLV vector, null when there is none */
    const unsigned char *tlv() const { return _tlv.get(); }
    size_t tlvSize() const;

    /** the client's connection used TLS: the first SSL entry (type 0x20) with a value says so */
    bool secure() const;
};

}
