#pragma once
#include "amqp/fields/body_pieces.h"
#include "amqp/frames/body_frame.h"
#include "amqp/frames/ext_frame.h"

namespace AMQP {

// A body frame to send, its payload size bytes from offset of the pieces'
// concatenation: a frame that spans two pieces is written from both, with
// no copy of its own. The pieces are not owned.
class PiecedBodyFrame : public ExtFrame
{
public:
    PiecedBodyFrame(uint16_t channel, const BodyPieces &pieces, uint64_t offset, uint32_t size)
        : ExtFrame(channel, size), _pieces(pieces), _offset(offset)
    {}

    uint8_t type() const override { return BodyFrame::frameType; }
    void fill(OutBuffer &buffer) const override;

private:
    const BodyPieces &_pieces;
    uint64_t _offset;
};

}
