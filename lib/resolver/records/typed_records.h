#pragma once
#include <string>
#include <utility>

#include "dns/ip.h"
#include "resolver/records/record.h"

namespace Zorvane::Dns {

// Each typed record is made from the parsed answer message and one of its
// answer records (by the record itself, or by its index in the answer
// section), checks the type and copies what it exposes out of the record
// data. A record of another type, or one whose data cannot be read, throws
// Mismatch; an index that does not parse throws "failed to parse record".

/** an IPv4 address: the 4 data bytes in network order */
class ARecord : public Record
{
private:
    DNS::Ip _ip;

public:
    static constexpr uint16_t rrtype = ns_t_a;
    ARecord(const ns_msg *message, const Rdata &record);
    ARecord(const ns_msg *message, int index);

    const DNS::Ip &ip() const { return _ip; }
};

/** an IPv6 address: the 16 data bytes (an IPv4-mapped address is held as IPv4) */
class AaaaRecord : public Record
{
private:
    DNS::Ip _ip;

public:
    static constexpr uint16_t rrtype = ns_t_aaaa;
    AaaaRecord(const ns_msg *message, const Rdata &record);
    AaaaRecord(const ns_msg *message, int index);

    const DNS::Ip &ip() const { return _ip; }
};

/** a record whose data starts with a domain name, expanded against the message ("." for the root) */
template <uint16_t recordType> class NameRecord : public Record
{
private:
    std::string _hostname;

public:
    static constexpr uint16_t rrtype = recordType;
    NameRecord(const ns_msg *message, const Rdata &record);
    NameRecord(const ns_msg *message, int index);

    const char *hostname() const { return _hostname.c_str(); }
};

extern template class NameRecord<ns_t_cname>;
extern template class NameRecord<ns_t_ns>;
extern template class NameRecord<ns_t_ptr>;

class CnameRecord : public NameRecord<ns_t_cname>
{
public:
    using NameRecord::NameRecord;
};

class NsRecord : public NameRecord<ns_t_ns>
{
public:
    using NameRecord::NameRecord;
};

class PtrRecord : public NameRecord<ns_t_ptr>
{
public:
    using NameRecord::NameRecord;
};

/** a mail exchanger: the 16-bit preference and the exchanger's name */
class MxRecord : public Record
{
private:
    uint32_t _preference;
    std::string _hostname;

public:
    static constexpr uint16_t rrtype = ns_t_mx;
    MxRecord(const ns_msg *message, const Rdata &record);
    MxRecord(const ns_msg *message, int index);

    uint32_t preference() const { return _preference; }
    const char *hostname() const { return _hostname.c_str(); }

    /** the null MX ("."): the domain accepts no mail */
    bool null() const { return _hostname == "."; }
};

/**
 *  A text record: its character-strings joined in order without separator,
 *  empty strings included (they add nothing and end nothing). A string whose
 *  length byte runs past the record data makes the record unreadable.
 */
class TxtRecord : public Record
{
private:
    std::string _text;

public:
    static constexpr uint16_t rrtype = ns_t_txt;
    TxtRecord(const ns_msg *message, const Rdata &record);
    TxtRecord(const ns_msg *message, int index);

    /** a record made by hand from its joined text, as if answered with the TTL */
    explicit TxtRecord(std::string text, uint32_t ttl = 0) : Record(rrtype, ttl), _text(std::move(text)) {}

    /** NUL-terminated; may hold NUL bytes of its own, so size() tells the length */
    const char *text() const { return _text.c_str(); }
    size_t size() const { return _text.size(); }
};

}
