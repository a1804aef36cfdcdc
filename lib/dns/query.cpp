#include "dns/query.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include <arpa/nameser.h>
#include <resolv.h>

#include "dns/compressor.h"
#include "dns/decompressed.h"
#include "dns/id_generator.h"
#include "dns/message.h"
#include "dns/record.h"

namespace DNS {

namespace {

constexpr int opcodeQuery = 0;
constexpr int opcodeNotify = 4;
constexpr int opcodeUpdate = 5;
constexpr uint16_t classIn = 1;
constexpr size_t optSize = 11;
constexpr uint16_t doFlag = 0x8000;

// header offsets
constexpr size_t qdcount = 4;
constexpr size_t arcount = 10;

/** the longest name on the wire, its final zero included */
constexpr size_t maxWireName = 255;
/** the two top bits of a length byte that make it a compression pointer */
constexpr unsigned char pointerBits = 0xc0;

/** each byte with its letters in lower case */
constexpr std::array<unsigned char, 256> folded = [] {
    std::array<unsigned char, 256> table{};
    for (size_t c = 0; c < table.size(); ++c) table[c] = uint8_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return table;
}();

/**
 *  Whether the name at position in the message, compression pointers
 *  followed, is the uncompressed name at own, letters in either case: its
 *  length on the wire, or 0. On a match next is set behind the name as it
 *  stands at position. A name that does not parse (past the end, a label
 *  type other than a plain one or a pointer, a pointer loop, too long)
 *  matches nothing.
 */
size_t sameWireName(const unsigned char *message, const unsigned char *end, const unsigned char *position,
                    const unsigned char *own, const unsigned char *last, const unsigned char **next)
{
    size_t length = 0;
    *next = nullptr;
    // every hop goes to a place of its own: more hops than bytes is a loop
    for (ptrdiff_t hops = 0; hops <= end - message;) {
        if (position >= end) return 0;
        unsigned char label = *position;
        if ((label & pointerBits) == pointerBits) {
            if (end - position < 2) return 0;
            if (!*next) *next = position + 2;
            position = message + ((label & ~pointerBits) << 8 | position[1]);
            ++hops;
            continue;
        }
        if (label & pointerBits) return 0;
        if (end - position <= label || length + label + 1 > maxWireName) return 0;
        // a length byte stays below 64: a pointer in our own name never equals it
        if (last - own <= label || *own != label) return 0;
        length += label + 1;
        if (label == 0) {
            if (!*next) *next = position + 1;
            return length;
        }
        for (unsigned index = 1; index <= label; ++index)
            if (folded[position[index]] != folded[own[index]]) return 0;
        position += label + 1;
        own += label + 1;
    }
    return 0;
}

}

bool Query::put32(uint32_t value)
{
    if (remaining() < 4) return false;
    put16(uint16_t(value >> 16));
    put16(uint16_t(value));
    return true;
}

Query::Query(int opcode, const char *name, int type, const Bits &bits, const unsigned char *data)
{
    if (type < 0 || type > 65535) throw std::runtime_error("invalid type passed to dns query");
    // only the header is read before it is written; the rest is written as the query grows
    memset(_buffer, 0, headerSize);
    _buffer[2] = uint8_t((opcode & 0x0f) << 3 | (bits.RD() ? 1 : 0));
    _buffer[3] = uint8_t((bits.AD() ? 0x20 : 0) | (bits.CD() ? 0x10 : 0));
    id(randomids.generate());
    if (opcode != opcodeQuery && opcode != opcodeNotify) throw std::runtime_error("invalid dns operation");

    Compressor compressor(_buffer);
    int written = compressor.add(name, end(), remaining());
    // the type and class must fit behind the name as well
    if (written < 0 || size_t(written) + 4 > remaining()) throw std::runtime_error("failed domain name compression");
    _size += size_t(written);
    put16(uint16_t(type));
    put16(classIn);
    set16(qdcount, 1);
    _question = _size;

    if (opcode != opcodeQuery && data != nullptr) {
        // name, type, class, ttl and data length must all fit
        constexpr size_t fixed = 10;
        written = compressor.add(reinterpret_cast<const char *>(data), end(), remaining());
        if (written < 0 || size_t(written) + fixed > remaining())
            throw std::runtime_error("failed data name compression");
        _size += size_t(written);
        put16(TYPE_NULL);
        put16(classIn);
        put32(0);
        put16(0);
        set16(arcount, 1);
    }
    edns(bits.dnssec());
}

bool Query::edns(bool dnssec)
{
    if (remaining() < optSize) return false;
    *end() = 0;
    _size += 1;
    put16(ns_t_opt);
    put16(uint16_t(EDNSPacketSize));
    // extended rcode 0, version 0, then the flags
    put16(0);
    put16(dnssec ? doFlag : 0);
    put16(0);
    set16(arcount, uint16_t(get16(arcount) + 1));
    return true;
}

bool Query::contains(const Question &question) const
{
    const unsigned char *position = _buffer + headerSize;
    const unsigned char *last = _buffer + _size;
    for (uint16_t index = 0; index < questions(); ++index) {
        int consumed;
        char name[NS_MAXDNAME];
        consumed = ns_name_uncompress(_buffer, last, position, name, sizeof name);
        if (consumed < 0) return false;
        position += consumed;
        if (last - position < 4) return false;
        uint16_t type = uint16_t(position[0] << 8 | position[1]);
        uint16_t dnsclass = uint16_t(position[2] << 8 | position[3]);
        position += 4;
        if (type == question.type() && dnsclass == question.dnsclass() && samename(name, question.name())) return true;
    }
    return false;
}

bool Query::matches(const Response &response) const
{
    if (response.id() != id()) return false;
    if (!response.flag(ns_f_qr)) return false;
    if (response.opcode() != opcode()) return false;
    if (opcode() == opcodeUpdate) return true;
    if (response.questions() != questions()) return false;
    // servers repeat the question as it was asked, as a rule: then one comparison does
    if (questions() == 1 && _question > headerSize && response.size() >= _question &&
        memcmp(response.data() + headerSize, _buffer + headerSize, _question - headerSize) == 0)
        return true;
    // the names compared on the wire, without their text forms: the same
    // test as contains(), which does so for each question of the response
    const unsigned char *message = response.data();
    const unsigned char *last = message + response.size();
    const unsigned char *position = message + headerSize;
    for (size_t index = 0; index < response.questions(); ++index) {
        // the query's names are written uncompressed: compared in place
        const unsigned char *next = nullptr;
        const unsigned char *mine = _buffer + headerSize;
        const unsigned char *own = _buffer + _size;
        bool found = false;
        for (uint16_t count = 0; count < questions() && !found; ++count) {
            size_t length = sameWireName(message, last, position, mine, own, &next);
            // the type and class as well
            found = length != 0 && last - next >= 4 && size_t(own - mine) >= length + 4 &&
                    memcmp(mine + length, next, 4) == 0;
            if (found) break;
            int skipped = dn_skipname(mine, own);
            if (skipped < 0 || own - mine < skipped + 4) break;
            mine += skipped + 4;
        }
        if (!found) return false;
        position = next + 4;
    }
    return true;
}

}
