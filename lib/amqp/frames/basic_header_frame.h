#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "amqp/fields/envelope.h"
#include "amqp/fields/meta_data.h"
#include "amqp/frames/header_frame.h"

namespace AMQP {

// The content header of class basic: weight, body size and properties.
// A header built for sending refers to the caller's properties, which must
// outlive it (it is serialised at once); a received one owns what it decoded.
class BasicHeaderFrame : public HeaderFrame
{
public:
    static constexpr uint16_t classNumber = 60;

    BasicHeaderFrame(uint16_t channel, const MetaData &properties, uint64_t bodySize);
    BasicHeaderFrame(uint16_t channel, const Envelope &envelope)
        : BasicHeaderFrame(channel, envelope, envelope.bodySize())
    {}
    // Decodes with the cursor just after the class id.
    explicit BasicHeaderFrame(ReceivedFrame &frame);
    BasicHeaderFrame(const BasicHeaderFrame &) = delete;
    BasicHeaderFrame &operator=(const BasicHeaderFrame &) = delete;

    uint16_t classID() const override { return classNumber; }
    uint16_t weight() const { return _weight; }
    uint64_t bodySize() const { return _bodySize; }
    const MetaData &metaData() const { return *_view; }
    // The decoded properties of a received header, for a receiver that
    // takes them over (a header built for sending owns none).
    MetaData &&takeMetaData() { return std::move(_properties.value()); }

    void fill(OutBuffer &buffer) const override;
    // Hands the header to the channel's current receiver; dropped without a
    // report when there is no such channel or receiver.
    bool process(ConnectionImpl *connection) override;

private:
    static constexpr uint32_t fixedSize = sizeof(uint16_t) + sizeof(uint64_t);

    uint16_t _weight = 0;
    uint64_t _bodySize;
    // only a received header holds properties of its own: one built for
    // sending makes none, not even empty ones
    std::optional<MetaData> _properties;
    const MetaData *_view;
};

}
