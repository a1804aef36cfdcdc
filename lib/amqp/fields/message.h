#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "amqp/fields/envelope.h"

namespace AMQP {

// A received message: an envelope with the exchange and routing key it
// came with, collecting its body from body frames. A body that arrives in
// one piece is not copied: body() then points into the received bytes and
// is valid only while that frame is processed. A body in several pieces is
// collected in one text of its announced size, which a receiver may share
// so that it outlives the message without a copy.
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

    // Lets the body go for want of memory: body() becomes null and stays so
    // while the size stays as announced; nothing is appended any more. The
    // message still tells its names, properties and size.
    void forgo();
    // whether forgo() let the body go
    bool forgone() const { return _forgone; }

    // The collected body, shared: it stays valid after the message is gone.
    // Null for a body that arrived in one piece (it lives in its frame) or
    // none at all; the receiver copies that one if it needs to keep it.
    std::shared_ptr<const std::string> shared() const { return _collected; }

private:
    std::shared_ptr<std::string> _collected;
    std::string _exchange;
    std::string _routingKey;
    size_t _received = 0;
    bool _forgone = false;
};

}
