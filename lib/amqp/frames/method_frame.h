#pragma once
#include <string>

#include "amqp/frames/ext_frame.h"

namespace AMQP {

// Frame type 1: class id, method id, then the method's arguments. Waits
// for a reply unless the method class says otherwise.
class MethodFrame : public ExtFrame
{
public:
    static constexpr uint8_t frameType = 1;
    static constexpr uint32_t idsSize = 4;

    uint8_t type() const override { return frameType; }
    bool synchronous() const override { return true; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;
    virtual uint16_t classID() const = 0;
    virtual uint16_t methodID() const = 0;

    // The refusal of a method the client does not take.
    static std::string unimplemented(uint16_t classID, uint16_t methodID);

protected:
    MethodFrame(uint16_t channel, uint32_t argumentSize) : ExtFrame(channel, argumentSize + idsSize) {}
    explicit MethodFrame(const ReceivedFrame &frame) : ExtFrame(frame) {}
};

}
