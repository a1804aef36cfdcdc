#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.publish: sent by the client, followed by the content header and the body frames;
// refused on receipt. Needs no reply.
class BasicPublishFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 40;

    // Owns copies of the names. A name longer than 255 bytes is refused
    // (Exception), here and in the form below.
    BasicPublishFrame(uint16_t channel, std::string exchange, std::string routingKey, bool mandatory = false,
                      bool immediate = false);
    // Refers to the caller's names, which must outlive the frame: a
    // publication is serialised at once, and copying its routing key would
    // cost a heap allocation per message.
    struct Borrow
    {};
    BasicPublishFrame(Borrow, uint16_t channel, std::string_view exchange, std::string_view routingKey, bool mandatory,
                      bool immediate);
    explicit BasicPublishFrame(ReceivedFrame &frame);
    BasicPublishFrame(const BasicPublishFrame &) = delete;
    BasicPublishFrame &operator=(const BasicPublishFrame &) = delete;

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer &buffer) const override;

    std::string_view exchange() const { return _exchange; }
    std::string_view routingKey() const { return _routingKey; }
    bool mandatory() const { return _bits.get(0); }
    bool immediate() const { return _bits.get(1); }

private:
    uint16_t _ticket = 0;
    std::string _ownedExchange;
    std::string _ownedRoutingKey;
    std::string_view _exchange;
    std::string_view _routingKey;
    BooleanSet _bits;
};

}
