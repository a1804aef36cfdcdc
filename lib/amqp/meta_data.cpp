/*
 * Decodes, sizes and encodes a message's optional properties. Two flag sets announce which
 * properties are present, and decoding reads only those, in wire order. size and fill walk the
 * same list through properties(), so that list's order must match the indexes present() uses.
 */
#include "amqp/meta_data.h"
#include "amqp/in_buffer.h"
#include "amqp/out_buffer.h"

namespace AMQP {

namespace {

// Property i (in wire order) is announced by bit 7 - i % 8 of the first
// octet for the first eight, of the second octet for the rest.
constexpr size_t bitsPerOctet = 8;

// An absent property keeps its prior value and consumes no bytes.
template <typename F> void readIf(bool present, F &field, InBuffer &buffer)
{
    if (present) field = F(buffer);
}

}

MetaData::MetaData(InBuffer &buffer)
{
    // If any later read throws, the cursor returns to where the flags began.
    RewindOnFailure rewind(buffer);
    _first = BooleanSet(buffer);
    _second = BooleanSet(buffer);
    // These reads follow the same order as properties(); the two must stay in step, or sizing and
    // encoding would disagree with decoding.
    readIf(hasContentType(), _contentType, buffer);
    readIf(hasContentEncoding(), _contentEncoding, buffer);
    readIf(hasHeaders(), _headers, buffer);
    readIf(hasDeliveryMode(), _deliveryMode, buffer);
    readIf(hasPriority(), _priority, buffer);
    readIf(hasCorrelationID(), _correlationID, buffer);
    readIf(hasReplyTo(), _replyTo, buffer);
    readIf(hasExpiration(), _expiration, buffer);
    readIf(hasMessageID(), _messageID, buffer);
    readIf(hasTimestamp(), _timestamp, buffer);
    readIf(hasTypeName(), _typeName, buffer);
    readIf(hasUserID(), _userID, buffer);
    readIf(hasAppID(), _appID, buffer);
    readIf(hasClusterID(), _clusterID, buffer);
}

bool MetaData::present(size_t index) const
{
    const BooleanSet &flags = index < bitsPerOctet ? _first : _second;
    // Example: index 2 reads bit 5 of _first; index 9 reads bit 7 - 1 = 6 of _second.
    return flags.get(static_cast<unsigned>(bitsPerOctet - 1 - index % bitsPerOctet));
}

std::array<const Field *, MetaData::propertyCount> MetaData::properties() const
{
    return {&_contentType, &_contentEncoding, &_headers, &_deliveryMode, &_priority,
            &_correlationID, &_replyTo, &_expiration, &_messageID, &_timestamp,
            &_typeName, &_userID, &_appID, &_clusterID};
}

uint32_t MetaData::size() const
{
    size_t total = _first.size() + _second.size();
    auto fields = properties();
    // An absent property adds nothing, whatever its field holds.
    for (size_t i = 0; i < propertyCount; ++i)
        if (present(i)) total += fields[i]->size();
    return static_cast<uint32_t>(total);
}

void MetaData::fill(OutBuffer &buffer) const
{
    _first.fill(buffer);
    _second.fill(buffer);
    auto fields = properties();
    for (size_t i = 0; i < propertyCount; ++i)
        if (present(i)) fields[i]->fill(buffer);
}

}
