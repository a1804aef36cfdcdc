/*
 * Holds the fourteen basic properties of a message, each paired with one flag index in one of two
 * BooleanSet octets. Every setter goes through store(), which replaces the field and then turns
 * its flag on. Every getter reads the field alone, and the has...() methods read the flag alone.
 * The two octets and the fields are copied, moved or replaced together by the defaulted members
 * and by set(). properties() exposes the fields as an array of const Field pointers with
 * propertyCount entries.
 */
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include "amqp/boolean_set.h"
#include "amqp/numeric_field.h"
#include "amqp/string_field.h"
#include "amqp/table.h"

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

    // Replaces every field and both flag octets, so a property absent in other also becomes absent
    // here.
    void set(const MetaData &other) { *this = other; }
    void set(MetaData &&other) { *this = std::move(other); }

    uint32_t size() const;
    void fill(OutBuffer &buffer) const;

    // The first octet's indices run from 7 for the content type down to 0 for the expiration, in
    // the same order as the fields below.
    bool hasContentType() const { return _first.get(7); }
    bool hasContentEncoding() const { return _first.get(6); }
    bool hasHeaders() const { return _first.get(5); }
    bool hasDeliveryMode() const { return _first.get(4); }
    bool hasPriority() const { return _first.get(3); }
    bool hasCorrelationID() const { return _first.get(2); }
    bool hasReplyTo() const { return _first.get(1); }
    bool hasExpiration() const { return _first.get(0); }
    // The second octet uses indices 7 down to 2 only; no setter here sets index 1 or 0.
    bool hasMessageID() const { return _second.get(7); }
    bool hasTimestamp() const { return _second.get(6); }
    bool hasTypeName() const { return _second.get(5); }
    bool hasUserID() const { return _second.get(4); }
    bool hasAppID() const { return _second.get(3); }
    bool hasClusterID() const { return _second.get(2); }

    // A property set to "" or 0 reads the same as one never set; only the matching has...() call
    // tells them apart.
    const std::string &contentType() const { return _contentType.value(); }
    const std::string &contentEncoding() const { return _contentEncoding.value(); }
    const Table &headers() const { return _headers; }
    uint8_t deliveryMode() const { return _deliveryMode.value(); }
    uint8_t priority() const { return _priority.value(); }
    const std::string &correlationID() const { return _correlationID.value(); }
    const std::string &replyTo() const { return _replyTo.value(); }
    const std::string &expiration() const { return _expiration.value(); }
    const std::string &messageID() const { return _messageID.value(); }
    uint64_t timestamp() const { return _timestamp.value(); }
    const std::string &typeName() const { return _typeName.value(); }
    const std::string &userID() const { return _userID.value(); }
    const std::string &appID() const { return _appID.value(); }
    const std::string &clusterID() const { return _clusterID.value(); }

    // Each setter must name the same flag set and index as its has...() method, or a stored value
    // would be reported absent and another property present.
    void setContentType(const std::string &value) { store(_contentType, value, _first, 7); }
    void setContentEncoding(const std::string &value) { store(_contentEncoding, value, _first, 6); }
    void setHeaders(const Table &value) { store(_headers, value, _first, 5); }
    // Setting 0 still marks the property present, because store() sets the flag whatever the
    // value.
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
    // Matches the fourteen property fields after the two flag sets.
    static constexpr size_t propertyCount = 14;

    // the value is converted before the flag is set, so a refused value
    // leaves the property as it was
    template <typename F, typename V> static void store(F &field, const V &value, BooleanSet &flags, unsigned bit)
    {
        field = F(value);
        // No method here clears a flag, so once set a property stays present until set() or an
        // assignment replaces the whole object.
        flags.set(bit, true);
    }

    bool present(size_t index) const;
    std::array<const Field *, propertyCount> properties() const;

    BooleanSet _first;
    BooleanSet _second;
    // Fields follow the flag order: the first octet's properties from index 7 down, then the
    // second octet's.
    ShortStringField _contentType;
    ShortStringField _contentEncoding;
    Table _headers;
    Uint8Field _deliveryMode;
    Uint8Field _priority;
    ShortStringField _correlationID;
    ShortStringField _replyTo;
    ShortStringField _expiration;
    ShortStringField _messageID;
    TimestampField _timestamp;
    ShortStringField _typeName;
    ShortStringField _userID;
    ShortStringField _appID;
    ShortStringField _clusterID;
};

}
