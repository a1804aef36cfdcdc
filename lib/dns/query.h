#pragma once
#include <cstddef>
#include <cstdint>

#include "dns/bits.h"

namespace DNS {

class Response;
class Question;

/**
 *  One query as it goes on the wire, written into a fixed buffer without
 *  heap memory: header, one question and, when it fits, an OPT record.
 */
class Query
{
public:
    static constexpr size_t capacity = 272;
    static constexpr size_t headerSize = 12;

private:
    unsigned char _buffer[capacity];
    size_t _size = headerSize;
    /** where the first question ends: an answer that repeats it byte for byte is checked by one comparison */
    size_t _question = 0;

    void set16(size_t offset, uint16_t value)
    {
        _buffer[offset] = uint8_t(value >> 8);
        _buffer[offset + 1] = uint8_t(value);
    }
    uint16_t get16(size_t offset) const { return uint16_t(_buffer[offset] << 8 | _buffer[offset + 1]); }

public:
    /**
     *  Opcode 0 (QUERY) or 4 (NOTIFY); data is the second name of a NOTIFY.
     *  Throws "invalid type passed to dns query", "invalid dns operation",
     *  "failed domain name compression" or "failed data name compression".
     */
    Query(int opcode, const char *name, int type, const Bits &bits, const unsigned char *data = nullptr);
    Query(const Query &that) = default;
    Query &operator=(const Query &that) = default;
    virtual ~Query() = default;

    uint16_t id() const { return get16(0); }
    /** gives the query another id (the resolver keeps ids unique per server) */
    void id(uint16_t value) { set16(0, value); }
    int opcode() const { return (_buffer[2] >> 3) & 0x0f; }
    uint16_t questions() const { return get16(4); }

    const unsigned char *data() const { return _buffer; }
    size_t size() const { return _size; }

    /** an answer to this query: QR set, same opcode and id, the same questions */
    bool matches(const Response &response) const;

    /** whether one of the questions has the name (case-insensitive), type and class */
    bool contains(const Question &question) const;

    /** building steps: big-endian values appended, false when they do not fit */
    bool put16(uint16_t value)
    {
        if (remaining() < 2) return false;
        set16(_size, value);
        _size += 2;
        return true;
    }
    bool put32(uint32_t value);
    unsigned char *end() { return _buffer + _size; }
    size_t remaining() const { return capacity - _size; }

    /** appends the OPT record; false (nothing appended) when 10 bytes or fewer remain */
    bool edns(bool dnssec);
};

}
