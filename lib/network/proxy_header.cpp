/*
 * Reads and writes PROXY protocol version 2 headers. Reading takes the fixed part, then the
 * address block sized by the family, and checks the signature, version, family, transport and
 * length. It then reads any TLV bytes left over, each read going through a TimedSocket with the
 * timeout. Writing builds a header for two IPv4 or two IPv6 endpoints with no TLVs. The accessors
 * read the block as source address, destination address, source port and destination port, and
 * secure walks the TLVs.
 */
#include "network/proxy_header.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <netinet/in.h>

#include "network/system_error.h"
#include "network/tcp_socket.h"
#include "network/timed_socket.h"

namespace Zorvane::Network {

namespace {

// The twelve bytes every version 2 header starts with; they are compared and copied whole.
constexpr unsigned char signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

constexpr uint8_t version2 = 2;
constexpr uint8_t highestFamily = 3;
constexpr uint8_t highestTransport = 2;
constexpr uint8_t stream = 1;

/** version 2, PROXY */
constexpr unsigned char versionCommand = 0x21;

/** the TLV entry that tells about TLS, and its head: type and length */
constexpr uint8_t typeSsl = 0x20;
// One type byte and a two-byte big-endian length come before each entry's value.
constexpr size_t entryHead = 3;

}

// Example: IPv4 holds two 4-byte addresses and two 2-byte ports, 4+4+2+2 = 12; IPv6 holds
// 16+16+2+2 = 36. Any other family gives 0, and no block is read.
size_t ProxyHeader::blockSize(uint8_t family)
{
    switch (family) {
    case familyInet: return 12;
    case familyInet6: return 36;
    case familyUnix: return 216;
    default: return 0;
    }
}

ProxyHeader::ProxyHeader(const TcpSocket *socket, double timeout) : ProxyHeader(socket->fd(), timeout) {}

ProxyHeader::ProxyHeader(int fd, double timeout)
{
    TimedSocket reader(fd, timeout);
    ssize_t result = reader.read(_header, fixedSize);
    if (result < 0) throwSystemError();
    // A read shorter than asked is taken as the header not being there.
    if (static_cast<size_t>(result) < fixedSize) throw std::runtime_error("HAProxy header is not available");

    // the block's size follows from the family, whatever the length field says
    size_t block = blockSize(family());
    if (block > 0) {
        result = reader.read(_header + fixedSize, block);
        if (result < 0) throwSystemError();
        if (static_cast<size_t>(result) < block) throw std::runtime_error("HAProxy header was not available");
    }

    // both commands pass: the user looks at it (LOCAL is a health check)
    if (memcmp(_header, signature, sizeof(signature)) != 0 || version() != version2 || family() > highestFamily ||
        transport() > highestTransport || length() < block)
        throw std::runtime_error("HAProxy header is not correct");

    // The check above keeps length at or above block, so this does not wrap. Example: IPv4 with
    // length 20 leaves 8 TLV bytes.
    size_t rest = length() - block;
    if (rest == 0) return;
    _tlv.reset(new unsigned char[rest]);
    result = reader.read(_tlv.get(), rest);
    if (result < 0 || static_cast<size_t>(result) < rest)
        throw std::runtime_error("Haproxy value vector was malformed or incomplete");
}

ProxyHeader::ProxyHeader(const DNS::Ip &source, uint16_t sourceport, const DNS::Ip &destination,
                         uint16_t destinationport)
{
    // Both addresses share one size in the block, so the two versions must match.
    if (source.version() != destination.version()) throw std::runtime_error("ip version mismatch");
    uint8_t family;
    if (source.version() == 4) family = familyInet;
    else if (source.version() == 6) family = familyInet6;
    else throw std::runtime_error("unsupported ip version");

    size_t block = blockSize(family), size = source.size();
    memcpy(_header, signature, sizeof(signature));
    _header[12] = versionCommand;
    _header[13] = static_cast<unsigned char>(family << 4 | stream);
    // The length is two bytes big-endian; 12 and 36 both fit in the low byte.
    _header[14] = 0;
    _header[15] = static_cast<unsigned char>(block);
    unsigned char *at = _header + fixedSize;
    memcpy(at, source.data(), size);
    memcpy(at + size, destination.data(), size);
    // Ports go big-endian: 8080 (0x1F90) becomes 0x1F then 0x90.
    at[2 * size] = static_cast<unsigned char>(sourceport >> 8);
    at[2 * size + 1] = static_cast<unsigned char>(sourceport & 0xff);
    at[2 * size + 2] = static_cast<unsigned char>(destinationport >> 8);
    at[2 * size + 3] = static_cast<unsigned char>(destinationport & 0xff);
}

DNS::Ip ProxyHeader::address(size_t offset) const
{
    const unsigned char *at = _header + fixedSize + offset;
    if (family() == familyInet) {
        in_addr address;
        memcpy(&address, at, sizeof(address));
        return DNS::Ip(address);
    }
    if (family() == familyInet6) {
        in6_addr address;
        memcpy(&address, at, sizeof(address));
        return DNS::Ip(address);
    }
    return DNS::Ip("0.0.0.0");
}

uint16_t ProxyHeader::port(size_t index) const
{
    // Example: IPv4 puts the source port at block offset 8 and the destination port at 10.
    size_t size = family() == familyInet ? 4 : family() == familyInet6 ? 16 : 0;
    if (size == 0) return 0;
    const unsigned char *at = _header + fixedSize + 2 * size + 2 * index;
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

DNS::Ip ProxyHeader::sourceAddress() const { return address(0); }

DNS::Ip ProxyHeader::destinationAddress() const { return address(family() == familyInet ? 4 : 16); }

uint16_t ProxyHeader::sourcePort() const { return port(0); }

uint16_t ProxyHeader::destinationPort() const { return port(1); }

size_t ProxyHeader::tlvSize() const
{
    size_t block = blockSize(family());
    return _tlv && length() > block ? length() - block : 0;
}

bool ProxyHeader::secure() const
{
    const unsigned char *entry = _tlv.get();
    size_t left = tlvSize();
    while (entry && left >= entryHead) {
        size_t size = static_cast<size_t>(entry[1] << 8 | entry[2]);
        // an entry that claims more than the vector holds ends the walk
        if (size > left - entryHead) return false;
        // The first non-empty SSL entry decides: a non-zero first value byte counts as secure.
        if (entry[0] == typeSsl && size > 0) return entry[entryHead] != 0;
        entry += entryHead + size;
        left -= entryHead + size;
    }
    // No SSL entry was found, or there were no TLVs at all.
    return false;
}

}
