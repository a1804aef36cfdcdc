#pragma once
#include <cstddef>
#include <cstdint>

#include <arpa/nameser.h>

namespace DNS {
class Record;
}

namespace Zorvane::Dns {

/**
 *  One resource record as it stands in a message: its fixed fields and a
 *  view of its data, valid only while the message bytes are. Read from the
 *  wire without expanding the owner name.
 */
class Rdata
{
private:
    uint16_t _type;
    uint16_t _dnsclass;
    uint32_t _ttl;
    const unsigned char *_data;
    size_t _size;

public:
    Rdata(uint16_t type, uint16_t dnsclass, uint32_t ttl, const unsigned char *data, size_t size)
        : _type(type), _dnsclass(dnsclass), _ttl(ttl), _data(data), _size(size)
    {}
    explicit Rdata(const DNS::Record &record);

    uint16_t type() const { return _type; }
    uint16_t dnsclass() const { return _dnsclass; }
    uint32_t ttl() const { return _ttl; }
    const unsigned char *data() const { return _data; }
    size_t size() const { return _size; }
};

/**
 *  The base of the typed records: the type, class and TTL of one answer
 *  record. The record data is read only while the record is constructed;
 *  every typed record copies what it exposes, so it stays valid after the
 *  answer is gone.
 */
class Record
{
private:
    uint16_t _type;
    uint16_t _dnsclass;
    uint32_t _ttl;

protected:
    /** throws Mismatch when the record is of another type */
    Record(const Rdata &record, uint16_t expected);

    /** a record made by hand, of class IN */
    Record(uint16_t type, uint32_t ttl) : _type(type), _dnsclass(ns_c_in), _ttl(ttl) {}

public:
    virtual ~Record() = default;

    uint16_t type() const { return _type; }
    uint16_t dnsclass() const { return _dnsclass; }
    uint32_t ttl() const { return _ttl; }
};

}
