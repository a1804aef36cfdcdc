#pragma once

namespace AMQP {

class BasicHeaderFrame;
class BodyFrame;

// Assembles a message from the content header and body frames that follow
// the method frame that began it.
class DeferredReceiver
{
public:
    void process(BasicHeaderFrame &frame);
    void process(BodyFrame &frame);
};

}
