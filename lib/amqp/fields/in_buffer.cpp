/*
 * Holds the out-of-line InBuffer parts: the range error, limit narrowing and the nesting bound.
 */
#include "amqp/fields/in_buffer.h"

#include "amqp/channel/exception.h"

namespace AMQP {

void InBuffer::outOfRange() { throw ProtocolException("frame out of range"); }

size_t InBuffer::narrow(size_t size)
{
    if (size > remaining()) outOfRange();
    size_t previous = _limit;
    // The new limit counts from the cursor.
    _limit = _position + size;
    return previous;
}

void InBuffer::enter()
{
    if (_nesting == maxNesting) throw ProtocolException("field nesting too deep");
    ++_nesting;
}

}
