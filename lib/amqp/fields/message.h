#pragma once
#include <cstddef>
#include <string>

#include "amqp/fields/envelope.h"

namespace AMQP {

// A received message: an envelope with the exchange and routing key it
// came with, collecting its body from body frames. A body that arrives in
// one piece is not copied: body() then points into the received bytes and
// is valid only while that frame is processed. A body in several pieces is
// collected in one owned buffer of its announced size.
class Message : public Envelope
{
public:
    Message(std::string exchange, std::string routingKey);
    ~Message() override;
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    const std::string &exchange() const { return _exchange; }
    const std::string &routingKey() const { return _routingKey; }

    // The size the content header announced; refused (ProtocolException)
    // once body octets have arrived.
    void setBodySize(uint64_t size);

    // Adds the next piece of the body. More bytes than are still missing,
    // or a body beyond what a process can address, raise ProtocolException;
    // a body that memory cannot hold now raises std::bad_alloc. Either
    // leaves the message as it was.
    void append(const char *data, size_t size);

    // Body octets received so far.
    uint64_t received() const { return _received; }

private:
    char *_buffer = nullptr;
    std::string _exchange;
    std::string _routingKey;
    size_t _received = 0;
};

}
