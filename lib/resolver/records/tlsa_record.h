#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "resolver/records/record.h"

namespace Zorvane::Dns {

/**
 *  One TLSA record: certificate usage, selector, matching type and the
 *  certificate association data, all copied out of the record data, so the
 *  record stays valid after the answer it came from is gone.
 */
class TlsaRecord : public Record
{
public:
    static constexpr uint16_t rrtype = 52;

    /** the three leading bytes every record data must hold */
    static constexpr size_t headerSize = 3;

private:
    uint8_t _usage;
    uint8_t _selector;
    uint8_t _matchingtype;
    std::basic_string<unsigned char> _data;

    void assign(const unsigned char *data, size_t size);

public:
    /** from an answer record; another type, or data of fewer than three bytes, throws Mismatch */
    TlsaRecord(const ns_msg *message, const Rdata &record);
    TlsaRecord(const ns_msg *message, int index);

    /** from the record data; fewer than three bytes throw "TLSA record too small" */
    TlsaRecord(const unsigned char *data, size_t size);

    /** from its four values */
    TlsaRecord(uint8_t usage, uint8_t selector, uint8_t matchingtype, const unsigned char *data, size_t size);

    /** 0 PKIX-TA, 1 PKIX-EE, 2 DANE-TA, 3 DANE-EE */
    uint8_t usage() const { return _usage; }
    /** 0 full certificate, 1 SubjectPublicKeyInfo */
    uint8_t selector() const { return _selector; }
    /** 0 exact, 1 SHA-256, 2 SHA-512 */
    uint8_t matchingtype() const { return _matchingtype; }
    /** the association data (may hold NUL bytes) */
    const unsigned char *data() const { return _data.data(); }
    size_t size() const { return _data.size(); }
};

}
