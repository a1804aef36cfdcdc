/*
 * Copies bytes [offset, offset + length) of the pieces' concatenation into one contiguous buffer.
 */
#include "amqp/fields/body_pieces.h"

#include <algorithm>
#include <cstring>

namespace AMQP {

void BodyPieces::copy(uint64_t offset, char *out, uint64_t length) const
{
    for (const Piece &piece : *this) {
        if (length == 0) return;
        // With pieces of sizes 4 and 6 and offset 6, the first piece is skipped and copying starts
        // at byte 2 of the second.
        if (offset >= piece.size) {
            offset -= piece.size;
            continue;
        }
        uint64_t part = std::min(piece.size - offset, length);
        std::memcpy(out, piece.data + offset, static_cast<size_t>(part));
        out += part;
        length -= part;
        offset = 0;
    }
}

}
