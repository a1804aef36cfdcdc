#pragma once
#include <string>

namespace AMQP {

class BasicHeaderFrame;
class BodyFrame;

// Assembles a message from the content header and body frames that follow
// the method frame that began it.
class DeferredReceiver
{
public:
    // The message's exchange and routing key, before its header arrives.
    void initialize(const std::string &exchange, const std::string &routingKey);
    void process(BasicHeaderFrame &frame);
    void process(BodyFrame &frame);
};

}
