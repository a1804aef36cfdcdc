#pragma once

namespace AMQP {

class BasicAckFrame;
class BasicNackFrame;

// The result of confirm mode: told of every publisher confirm.
class DeferredConfirm
{
public:
    void process(BasicAckFrame &frame);
    void process(BasicNackFrame &frame);
};

}
