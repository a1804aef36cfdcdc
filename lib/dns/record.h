/*
 * Reads one resource record with ns_parserr into an ns_rr. The owner name is copied into the
 * ns_rr, but the data pointer points into the message bytes. Question, Answer and Additional only
 * choose the section: question, answer or additional.
 */
#pragma once
#include <cstddef>
#include <cstdint>

#include <arpa/nameser.h>

namespace DNS {

class Message;

/**
 *  One resource record read in place: valid only while the message bytes are.
 */
class Record
{
private:
    ns_rr _record;

public:
    /** throws "failed to parse record" */
    Record(const ns_msg *message, ns_sect section, int index);
    Record(const Message &message, ns_sect section, int index);
    virtual ~Record() = default;

    /** the owner name; the root is "." */
    const char *name() const { return _record.name; }
    uint16_t type() const { return ns_rr_type(_record); }
    uint16_t dnsclass() const { return ns_rr_class(_record); }
    uint32_t ttl() const { return ns_rr_ttl(_record); }
    size_t size() const { return ns_rr_rdlen(_record); }
    /* Points into the message bytes, not into this object, so it is no longer valid once those
       bytes are gone. */
    const unsigned char *data() const { return ns_rr_rdata(_record); }
};

class Question : public Record
{
public:
    Question(const Message &message, size_t index) : Record(message, ns_s_qd, int(index)) {}
    virtual ~Question() = default;
};

class Answer : public Record
{
public:
    Answer(const Message &message, size_t index) : Record(message, ns_s_an, int(index)) {}
    virtual ~Answer() = default;
};

class Additional : public Record
{
public:
    Additional(const Message &message, size_t index) : Record(message, ns_s_ar, int(index)) {}
    virtual ~Additional() = default;
};

}
