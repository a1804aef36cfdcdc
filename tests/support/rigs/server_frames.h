#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Support {

/** one WebSocket frame as the client reads it from the server: its first byte and its payload */
struct ServerFrame
{
    uint8_t first;
    std::string payload;
};

/**
 *  The whole frames a WebSocket server sent after its upgrade answer (the
 *  first CRLF CRLF of what the client received), in order; an incomplete
 *  last frame is left out. Server frames are not masked.
 */
inline std::vector<ServerFrame> serverFrames(const std::string &received)
{
    std::vector<ServerFrame> result;
    size_t at = received.find("\r\n\r\n");
    if (at == std::string::npos) return result;
    at += 4;
    while (received.size() - at >= 2) {
        const auto first = static_cast<uint8_t>(received[at]);
        uint64_t length = static_cast<uint8_t>(received[at + 1]) & 0x7F;
        size_t header = 2;
        if (length >= 126) {
            const size_t extra = length == 126 ? 2 : 8;
            if (received.size() - at < 2 + extra) break;
            length = 0;
            for (size_t i = 0; i < extra; ++i) length = length << 8 | static_cast<uint8_t>(received[at + 2 + i]);
            header += extra;
        }
        // compared this way round, a length near 2^64 cannot wrap
        if (received.size() - at - header < length) break;
        result.push_back({first, received.substr(at + header, static_cast<size_t>(length))});
        at += header + static_cast<size_t>(length);
    }
    return result;
}

/** the opcode of a close frame */
constexpr uint8_t closeOpcode = 0x8;

/** a close frame of a length other than 0 or 2, in closeStatuses */
constexpr int malformedClose = -2;

/** a close frame without a status, in closeStatuses */
constexpr int noStatus = -1;

/** of every whole close frame after the upgrade answer: its status, noStatus or malformedClose */
inline std::vector<int> closeStatuses(const std::string &received)
{
    std::vector<int> statuses;
    for (const ServerFrame &frame : serverFrames(received)) {
        if ((frame.first & 0x0F) != closeOpcode) continue;
        if (frame.payload.empty()) statuses.push_back(noStatus);
        else if (frame.payload.size() != 2) statuses.push_back(malformedClose);
        else statuses.push_back(static_cast<uint8_t>(frame.payload[0]) << 8 | static_cast<uint8_t>(frame.payload[1]));
    }
    return statuses;
}

}
