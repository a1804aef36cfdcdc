#pragma once
#include <arpa/nameser.h>

#include "dns/decompressed.h"
#include "dns/ip.h"
#include "dns/record.h"

namespace DNS {

class Canonicalizer;
class Message;

/** a typed reader of one record, whose type and least data length are checked at construction */
class Extractor
{
protected:
    const Record &_record;

public:
    /** throws "type mismatch / wrong record type" or "record too small" */
    Extractor(const Record &record, ns_type type, size_t least);
    virtual ~Extractor() = default;

    uint32_t ttl() const { return _record.ttl(); }

    /** appends the data length (32 bits, big-endian) and the data; false when the buffer cannot grow */
    bool rdata(Canonicalizer &canonicalizer) const;
};

class A : public Extractor
{
public:
    explicit A(const Record &record) : Extractor(record, ns_t_a, 4) {}
    virtual ~A() = default;
    Ip ip() const;
};

class AAAA : public Extractor
{
public:
    explicit AAAA(const Record &record) : Extractor(record, ns_t_aaaa, 16) {}
    virtual ~AAAA() = default;
    /** an IPv4-mapped address is IPv4 */
    Ip ip() const;
};

class MX : public Extractor
{
private:
    Decompressed _name;

public:
    MX(const Message &message, const Record &record);
    virtual ~MX() = default;
    uint16_t preference() const { return uint16_t(_record.data()[0] << 8 | _record.data()[1]); }
    const char *exchange() const { return _name; }
};

class PTR : public Extractor
{
private:
    Decompressed _name;

public:
    PTR(const Message &message, const Record &record);
    virtual ~PTR() = default;
    const char *target() const { return _name; }
};

class OPT : public Extractor
{
public:
    OPT(const Message &message, const Record &record);
    virtual ~OPT() = default;
    /** the EXTENDED-RCODE: the top 8 bits of the TTL field */
    int rcode() const { return int(_record.ttl() >> 24); }
};

/** the address of an A or AAAA record; throws "Ips can only be extracted from A and AAAA records" */
Ip extract(const Record &record);

}
