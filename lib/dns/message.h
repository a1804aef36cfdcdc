#pragma once
#include <cstddef>
#include <cstdint>

#include <arpa/nameser.h>

namespace DNS {

class Query;
class Operation;

/**
 *  A parsed DNS message. Built from bytes it views them without copying and
 *  is valid only while they are; a copy owns its bytes.
 */
class Message
{
private:
    /** owned copy of the bytes, null for a view */
    unsigned char *_owned = nullptr;
    ns_msg _handle;

public:
    /** throws "failed to parse dns message" */
    Message(const unsigned char *data, size_t size);
    /** throws "failed memory allocation" or "failed to parse dns message" */
    Message(const Message &that);
    Message &operator=(const Message &) = delete;
    virtual ~Message();

    uint16_t id() const { return ns_msg_id(_handle); }
    int opcode() const { return flag(ns_f_opcode); }
    int flag(ns_flag flag) const { return ns_msg_getflag(_handle, flag); }
    bool truncated() const { return flag(ns_f_tc) != 0; }
    bool recursiondesired() const { return flag(ns_f_rd) != 0; }

    /** the response code, with the extension of the first OPT record */
    int rcode() const;

    uint16_t questions() const { return records(ns_s_qd); }
    uint16_t additional() const { return records(ns_s_ar); }
    uint16_t records(ns_sect section) const { return ns_msg_count(_handle, section); }

    /** the records of the section with that type and class; records that do not parse are skipped */
    size_t records(ns_sect section, uint16_t type, uint16_t dnsclass) const;

    const unsigned char *data() const { return ns_msg_base(_handle); }
    size_t size() const { return size_t(ns_msg_size(_handle)); }
    const ns_msg *handle() const { return &_handle; }
};

/** an answer */
class Response : public Message
{
public:
    using Message::Message;
    Response(const Response &that) = default;
    virtual ~Response() = default;
};

/** a query read back as a message */
class Request : public Message
{
public:
    using Message::Message;
    explicit Request(const Query &query);
    /** the query the operation is running now */
    explicit Request(const Operation *operation);
    virtual ~Request() = default;
};

}
