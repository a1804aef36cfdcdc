#include "amqp/frames/pieced_body_frame.h"

#include <algorithm>

#include "amqp/fields/out_buffer.h"

namespace AMQP {

void PiecedBodyFrame::fill(OutBuffer &buffer) const
{
    ExtFrame::fill(buffer);
    uint64_t offset = _offset;
    uint64_t left = payloadSize();
    for (const BodyPieces::Piece &piece : _pieces) {
        if (left == 0) return;
        if (offset >= piece.size) {
            offset -= piece.size;
            continue;
        }
        uint64_t part = std::min(piece.size - offset, left);
        buffer.add(piece.data + offset, static_cast<size_t>(part));
        left -= part;
        offset = 0;
    }
}

}
