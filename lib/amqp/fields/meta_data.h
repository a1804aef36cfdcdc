#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/numeric_field.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"

namespace AMQP {

// The fourteen basic properties of a message, each present or absent,
// behind two flag octets (the 16-bit property-flags word, first octet high).
// An absent property reads as empty or 0. Setting a short-string property
// longer than 255 bytes is refused.
class MetaData
{
public:
    MetaData() = default;
    MetaData(const MetaData &other) = default;
    MetaData &operator=(const MetaData &other) = default;
    MetaData(MetaData &&other) = default;
    MetaData &operator=(MetaData &&other) = default;
    // Decodes the flag octets and the properties they announce; a cut-off
    // header raises "frame out of range" and consumes nothing.
    explicit MetaData(InBuffer &buffer);
    virtual ~MetaData() = default;

    void set(const MetaData &other) { *this = other; }
    // Takes over other's properties; while this holds none (a message
    // being built), only those present in other move.
    void set(MetaData &&other);

    uint32_t size() const;
    void fill(OutBuffer &buffer) const;

    bool hasContentType() const { return _first.get(7); }
    bool hasContentEncoding() const { return _first.get(6); }
    bool hasHeaders() const { return _first.get(5); }
    bool hasDeliveryMode() const { return _first.get(4); }
    bool hasPriority() const { return _first.get(3); }
    bool hasCorrelationID() const { return _first.get(2); }
    bool hasReplyTo() const { return _first.get(1); }
    bool hasExpiration() const { return _first.get(0); }
    bool hasMessageID() const { return _second.get(7); }
    bool hasTimestamp() const { return _second.get(6); }
    bool hasTypeName() const { return _second.get(5); }
    bool hasUserID() const { return _second.get(4); }
    bool hasAppID() const { return _second.get(3); }
    bool hasClusterID() const { return _second.get(2); }

    const std::string &contentType() const { return _contentType; }
    const std::string &contentEncoding() const { return _contentEncoding; }
    const Table &headers() const { return _headers; }
    uint8_t deliveryMode() const { return _deliveryMode; }
    uint8_t priority() const { return _priority; }
    const std::string &correlationID() const { return _correlationID; }
    const std::string &replyTo() const { return _replyTo; }
    const std::string &expiration() const { return _expiration; }
    const std::string &messageID() const { return _messageID; }
    uint64_t timestamp() const { return _timestamp; }
    const std::string &typeName() const { return _typeName; }
    const std::string &userID() const { return _userID; }
    const std::string &appID() const { return _appID; }
    const std::string &clusterID() const { return _clusterID; }

    void setContentType(const std::string &value) { store(_contentType, value, _first, 7); }
    void setContentEncoding(const std::string &value) { store(_contentEncoding, value, _first, 6); }
    void setHeaders(const Table &value) { store(_headers, value, _first, 5); }
    void setDeliveryMode(uint8_t value) { store(_deliveryMode, value, _first, 4); }
    void setPriority(uint8_t value) { store(_priority, value, _first, 3); }
    void setCorrelationID(const std::string &value) { store(_correlationID, value, _first, 2); }
    void setReplyTo(const std::string &value) { store(_replyTo, value, _first, 1); }
    void setExpiration(const std::string &value) { store(_expiration, value, _first, 0); }
    void setMessageID(const std::string &value) { store(_messageID, value, _second, 7); }
    void setTimestamp(uint64_t value) { store(_timestamp, value, _second, 6); }
    void setTypeName(const std::string &value) { store(_typeName, value, _second, 5); }
    void setUserID(const std::string &value) { store(_userID, value, _second, 4); }
    void setAppID(const std::string &value) { store(_appID, value, _second, 3); }
    void setClusterID(const std::string &value) { store(_clusterID, value, _second, 2); }

    // The two flag octets as they travel, bits without a property included.
    uint8_t firstFlags() const { return _first.value(); }
    uint8_t secondFlags() const { return _second.value(); }

private:
    // the value is checked before anything is stored, so a refused value
    // leaves the property as it was
    void store(std::string &field, const std::string &value, BooleanSet &flags, unsigned bit)
    {
        checkStringLength<Uint8Field>(value.size());
        field = value;
        flags.set(bit, true);
    }
    template <typename T> static void store(T &field, const T &value, BooleanSet &flags, unsigned bit)
    {
        field = value;
        flags.set(bit, true);
    }

    // Calls visit(member) for each property present, in wire order; the
    // flags are read once, and a message without properties costs one test.
    template <typename Self, typename Visit> static void eachPresent(Self &self, Visit &&visit);
    // The same with the member pointer of each property announced by flags.
    template <typename Visit> static void eachFlagged(unsigned flags, Visit &&visit);
    unsigned flags() const;

    BooleanSet _first;
    BooleanSet _second;
    std::string _contentType;
    std::string _contentEncoding;
    Table _headers;
    uint8_t _deliveryMode = 0;
    uint8_t _priority = 0;
    std::string _correlationID;
    std::string _replyTo;
    std::string _expiration;
    std::string _messageID;
    uint64_t _timestamp = 0;
    std::string _typeName;
    std::string _userID;
    std::string _appID;
    std::string _clusterID;
};

}
