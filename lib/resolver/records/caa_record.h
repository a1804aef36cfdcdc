#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "resolver/records/record.h"
#include "resolver/records/resources.h"

namespace Zorvane::Dns {

/**
 *  A CAA record (type 257): the flags byte, the property tag (1 to 15
 *  characters) and the value, all copied out of the record data. Data that
 *  is not so shaped throws Mismatch.
 */
class CaaRecord : public Record
{
public:
    static constexpr uint16_t rrtype = 257;
    static constexpr size_t maximumTag = 15;

private:
    uint8_t _flags;
    char _tag[maximumTag + 1];
    std::string _value;

public:
    CaaRecord(const ns_msg *message, const Rdata &record);
    CaaRecord(const ns_msg *message, int index);

    /** 128: a certificate authority that does not know the tag must not issue */
    uint8_t flags() const { return _flags; }
    /** NUL-terminated */
    const char *tag() const { return _tag; }
    /** NUL-terminated; may hold NUL bytes of its own, so size() tells the length */
    const char *value() const { return _value.c_str(); }
    size_t size() const { return _value.size(); }
};

/** the CAA records of a name, in answer order */
class CaaRecords : public Resources<CaaRecord, CaaRecord::rrtype>
{
public:
    using Resources::Resources;
};

}
