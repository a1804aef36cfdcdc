#pragma once
#include <cstddef>
#include <cstdint>

#include "dns/compressor.h"
#include "dns/ip.h"

namespace DNS {

class Request;
class Question;

/**
 *  An answer built locally (from the hosts table, or in place of an
 *  NXDOMAIN for a name the hosts table knows), in a fixed 4096-byte buffer.
 */
class FakeResponse
{
public:
    static constexpr size_t capacity = 4096;

private:
    unsigned char _buffer[capacity] = {};
    size_t _size = 0;
    Compressor _compressor;

    bool record(const char *name, uint16_t type, const unsigned char *data, size_t size, const char *target);

public:
    /** same id and RD bit, QR, RA and AD set, NOERROR, the question copied; throws "failed domain name compression" */
    FakeResponse(const Request &request, const Question &question);
    FakeResponse(const FakeResponse &) = delete;
    FakeResponse &operator=(const FakeResponse &) = delete;
    virtual ~FakeResponse() = default;

    /** one A or AAAA record; false (nothing written) when it does not fit */
    bool append(const char *name, const Ip &ip);
    /** one PTR record; false (nothing written) when it does not fit */
    bool append(const char *name, const char *target);

    const unsigned char *data() const { return _buffer; }
    size_t size() const { return _size; }
    uint16_t answers() const { return uint16_t(_buffer[6] << 8 | _buffer[7]); }

    /** building steps; false when it does not fit */
    int compress(const char *name, bool lengthprefix);
    bool put16(uint16_t value);
    bool put32(uint32_t value);
};

}
