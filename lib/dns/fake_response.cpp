/*
 * Builds a DNS answer in a fixed buffer. The constructor writes the 12-byte header and the
 * question; each append then adds one answer record of class IN with TTL 0, its names compressed
 * against those already written, and raises the answer count kept in header bytes 6 and 7. A
 * record that does not fit is rolled back, so the buffer always holds a complete message.
 */
#include "dns/fake_response.h"

#include <cstring>
#include <stdexcept>

#include <arpa/nameser.h>

#include "dns/message.h"
#include "dns/record.h"

namespace DNS {

namespace {
constexpr size_t headerSize = 12;
constexpr uint16_t classIn = 1;
constexpr unsigned char flagQr = 0x80;
constexpr unsigned char flagRd = 0x01;
constexpr unsigned char flagRa = 0x80;
constexpr unsigned char flagAd = 0x20;
}

FakeResponse::FakeResponse(const Request &request, const Question &question) : _compressor(_buffer)
{
    memset(_buffer, 0, headerSize);
    _size = headerSize;
    // Header layout: bytes 0 and 1 the id, byte 2 QR plus the request's RD, byte 3 RA and AD with
    // response code 0, byte 5 the low byte of a question count of 1.
    _buffer[0] = uint8_t(request.id() >> 8);
    _buffer[1] = uint8_t(request.id());
    _buffer[2] = uint8_t(flagQr | (request.recursiondesired() ? flagRd : 0));
    _buffer[3] = flagRa | flagAd;
    _buffer[5] = 1;
    if (compress(question.name(), false) < 0 || !put16(question.type()) || !put16(classIn))
        throw std::runtime_error("failed domain name compression");
}

int FakeResponse::compress(const char *name, bool lengthprefix)
{
    size_t prefix = lengthprefix ? 2 : 0;
    // _size never exceeds capacity, so the subtraction cannot wrap; the room for the prefix is
    // checked before the compressor gets what is left.
    if (capacity - _size < prefix) return -1;
    int written = _compressor.add(name, _buffer + _size + prefix, capacity - _size - prefix);
    if (written < 0) return -1;
    // The data length of a PTR record comes before its name but is known only after compression,
    // so two bytes are reserved and filled here; a target compressed to 5 bytes gives 0x00 0x05.
    if (lengthprefix) {
        _buffer[_size] = uint8_t(written >> 8);
        _buffer[_size + 1] = uint8_t(written);
    }
    _size += prefix + size_t(written);
    return written;
}

bool FakeResponse::put16(uint16_t value)
{
    if (capacity - _size < 2) return false;
    _buffer[_size++] = uint8_t(value >> 8);
    _buffer[_size++] = uint8_t(value);
    return true;
}

bool FakeResponse::put32(uint32_t value)
{
    // All four bytes are checked at once, so the first put16 below cannot succeed while the second
    // fails.
    if (capacity - _size < 4) return false;
    put16(uint16_t(value >> 16));
    return put16(uint16_t(value));
}

bool FakeResponse::record(const char *name, uint16_t type, const unsigned char *data, size_t size, const char *target)
{
    // a record that does not fit leaves no trace: the size is rolled back and
    // the compressor forgets names written there, so that no later name
    // points into bytes that will be overwritten
    size_t start = _size;
    bool fits = compress(name, false) >= 0 && put16(type) && put16(classIn) && put32(0);
    if (fits && target) fits = compress(target, true) >= 0;
    else if (fits) fits = put16(uint16_t(size)) && capacity - _size >= size;
    if (!fits) {
        _size = start;
        _compressor.forget(_buffer + start);
        return false;
    }
    if (!target) {
        memcpy(_buffer + _size, data, size);
        _size += size;
    }
    // The count is read back from the header and raised by one.
    uint16_t count = uint16_t(answers() + 1);
    _buffer[6] = uint8_t(count >> 8);
    _buffer[7] = uint8_t(count);
    return true;
}

bool FakeResponse::append(const char *name, const Ip &ip)
{
    // Version 4 gives an A record with 4 bytes of data, anything else an AAAA record with the Ip's
    // size.
    return record(name, ip.version() == 4 ? ns_t_a : ns_t_aaaa, ip.data(), ip.size(), nullptr);
}

bool FakeResponse::append(const char *name, const char *target) { return record(name, ns_t_ptr, nullptr, 0, target); }

}
