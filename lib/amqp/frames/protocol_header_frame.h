/*
 * Describes the connection header as a frame so it goes through the same buffers as other frames;
 * totalSize is fixed at 8 and needsSeparator is false, so no end octet is added.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/frame.h"

namespace AMQP {

// The eight bytes that open a connection: "AMQP", 0, then the protocol
// version. Has no end octet.
class ProtocolHeaderFrame final : public Frame
{
public:
    static constexpr uint32_t size = 8;

    // By default the three bytes after the zero octet are 0, 9 and 1.
    ProtocolHeaderFrame(uint8_t id = 0, uint8_t versionMajor = 9, uint8_t versionMinor = 1)
        : _id(id), _versionMajor(versionMajor), _versionMinor(versionMinor)
    {}

    uint32_t totalSize() const override { return size; }
    void fill(OutBuffer &buffer) const override;
    // Allowed out while the handshake is in progress, since the header opens the connection.
    bool partOfHandshake() const override { return true; }
    bool needsSeparator() const override { return false; }

    uint8_t id() const { return _id; }
    uint8_t versionMajor() const { return _versionMajor; }
    uint8_t versionMinor() const { return _versionMinor; }

private:
    uint8_t _id;
    uint8_t _versionMajor;
    uint8_t _versionMinor;
};

}
