#pragma once
#include "amqp/fields/out_buffer.h"

namespace AMQP {

class Connection;
class ConnectionHandler;
class Frame;

// Streams one frame into the handler's onData while the frame writes
// itself: small pieces are merged into calls of at most 4096 bytes, larger
// pieces (body payloads) are handed on uncopied. Lives on the stack for one
// frame; the destructor hands over what is still staged.
class PassthroughBuffer : public OutBuffer
{
public:
    static constexpr size_t stagingSize = 4096;

    PassthroughBuffer(Connection *connection, ConnectionHandler *handler, const Frame &frame);
    ~PassthroughBuffer() override;
    PassthroughBuffer(const PassthroughBuffer &) = delete;
    PassthroughBuffer &operator=(const PassthroughBuffer &) = delete;

    void append(const void *data, size_t size) override;
    void flush();

private:
    char _staging[stagingSize];
    size_t _staged = 0;
    Connection *_connection;
    ConnectionHandler *_handler;
};

}
