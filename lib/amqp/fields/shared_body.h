#pragma once
#include <cstdint>
#include <memory>

#include "amqp/fields/body_pieces.h"

namespace AMQP {

// The body frames of one publication, to be written from a body that owner
// keeps alive rather than from a copy: each frame's head and end octet are
// made as the bytes go out, and a frame is cut from the pieces'
// concatenation wherever it falls. Plain data; the owner is let go once
// written.
struct SharedBody
{
    std::shared_ptr<const void> owner;
    BodyPieces body;
    uint16_t channel = 0;
    // the payload of every body frame but the last, from the negotiated frame size
    uint32_t payload = 0;

    uint64_t size() const { return body.size(); }
};

}
