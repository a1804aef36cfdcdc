/*
 * Sends a frame to the handler while fill writes it, gathering small writes in a fixed staging
 * array and flushing before a piece would overflow it, so bytes reach onData in the order they
 * were written.
 */
#include "amqp/frames/passthrough_buffer.h"

#include <cstring>

#include "amqp/channel/connection_handler.h"
#include "amqp/frames/frame.h"

namespace AMQP {

PassthroughBuffer::PassthroughBuffer(Connection *connection, ConnectionHandler *handler, const Frame &frame)
    : _connection(connection), _handler(handler)
{
    frame.fill(*this);
    if (frame.needsSeparator()) add(frameEnd);
}

PassthroughBuffer::~PassthroughBuffer()
{
    // Hands over the last staged bytes, e.g. the end octet, once the frame is complete.
    if (_staged != 0) flush();
}

void PassthroughBuffer::append(const void *data, size_t size)
{
    // e.g. 4000 bytes staged plus a 200-byte piece would exceed 4096, so the staged bytes go out
    // first.
    if (_staged != 0 && _staged + size > stagingSize) flush();
    // Pieces over 4096 bytes go to onData directly, after any staged bytes, with no copy.
    if (size > stagingSize) {
        _handler->onData(_connection, static_cast<const char *>(data), size);
        return;
    }
    if (size == 0) return;
    copy(_staging + _staged, data, size);
    _staged += size;
}

void PassthroughBuffer::flush()
{
    _handler->onData(_connection, _staging, _staged);
    _staged = 0;
}

}
