#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/out_buffer.h"
#include "amqp/fields/string_field.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

// The arguments that channel.close and connection.close share: the reply
// code and text and the method that failed. ClassFrame is the base of the
// method's class; the constructor's trailing arguments go to it before the
// argument size (the channel for a channel method, nothing for a
// connection method).
template <typename ClassFrame> class CloseFrame : public ClassFrame
{
public:
    void fill(OutBuffer &buffer) const override
    {
        ClassFrame::fill(buffer);
        buffer.add(_code);
        _text.fill(buffer);
        buffer.add(_failingClass);
        buffer.add(_failingMethod);
    }

    uint16_t code() const { return _code; }
    const std::string &text() const { return _text.value(); }
    uint16_t failingClass() const { return _failingClass; }
    uint16_t failingMethod() const { return _failingMethod; }

protected:
    // octets of the arguments whose width does not depend on their values
    static constexpr uint32_t fixedSize = 6;

    template <typename... Route>
    CloseFrame(uint16_t code, const std::string &text, uint16_t failingClass, uint16_t failingMethod, Route... route)
        : ClassFrame(route..., fixedSize + shortStringSize(text)), _code(code), _text(text),
          _failingClass(failingClass), _failingMethod(failingMethod)
    {}

    explicit CloseFrame(ReceivedFrame &frame)
        : ClassFrame(frame), _code(frame.nextUint16()), _text(frame), _failingClass(frame.nextUint16()),
          _failingMethod(frame.nextUint16())
    {}

private:
    uint16_t _code;
    ShortStringField _text;
    uint16_t _failingClass;
    uint16_t _failingMethod;
};

}
