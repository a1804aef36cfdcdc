/*
 * Reads the framing of WebSocket messages. Required measures how many bytes the frame at the front
 * of an input buffer needs, and flags a payload length too large for size_t. Command builds the 2
 * to 10 byte header of an outgoing unmasked frame. Confirmation hashes a handshake key into its
 * accept value. closeAnswer checks a client's close payload with sendable and utf8 and picks the
 * status to send back.
 */
#include "httpd/websocket/ws_frames.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "network/buffer.h"
#include "openssl/base64.h"
#include "openssl/digest.h"
#include "toolbox/utf8.h"

namespace Zorvane::Httpd::WS {

namespace {

constexpr char guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr uint8_t maskBit = 0x80;
constexpr uint8_t length16 = 126;
constexpr uint8_t length64 = 127;

// Joins count bytes (at most 8) from offset, most significant first; for example, 0x01 0x00 with
// count 2 gives 256.
uint64_t bigEndian(const Network::Buffer &buffer, size_t offset, size_t count)
{
    unsigned char bytes[8];
    buffer.copyto(reinterpret_cast<char *>(bytes), offset, count);
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

}

Required::Required(const Network::Buffer &buffer)
{
    if (buffer.size() < 2) return;
    unsigned char second = 0;
    buffer.copyto(reinterpret_cast<char *>(&second), 1, 1);
    // A masked frame carries a 4-byte masking key after its lengths, so the key counts as header.
    if (second & maskBit) _header += 4;
    uint8_t length = second & 0x7F;
    size_t extended = length == length16 ? 2 : length == length64 ? 8 : 0;
    _header += extended;
    _size = _header;
    uint64_t payload = length;
    if (extended > 0) {
        // Until the extended length arrives, size() stays the header alone, so the caller waits
        // for those bytes first.
        if (buffer.size() < 2 + extended) return;
        payload = bigEndian(buffer, 2, extended);
    }
    // The check comes before the addition so that header plus payload cannot wrap; on overflow,
    // size() stays the header.
    if (payload > std::numeric_limits<size_t>::max() - _header) {
        _overflow = true;
        return;
    }
    _size = _header + static_cast<size_t>(payload);
}

Command::Command(uint8_t opcode, bool final, size_t size)
{
    _bytes[0] = static_cast<uint8_t>(opcode | (final ? 0x80 : 0));
    // For size 200, count is 2, the second byte is 126, the length bytes are 0x00 0xC8 and the
    // header is 4 bytes; size 70000 takes 8 length bytes.
    size_t count = size < length16 ? 0 : size <= 0xFFFF ? 2 : 8;
    _bytes[1] = count == 0 ? static_cast<uint8_t>(size) : count == 2 ? length16 : length64;
    for (size_t i = 0; i < count; ++i)
        _bytes[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * (count - 1 - i)));
    _size = 2 + count;
}

Confirmation::Confirmation(const char *key)
{
    std::string joined = std::string(key) + guid;
    try {
        OpenSSL::Digest digest(joined.data(), joined.size(), "sha1");
        _value = OpenSSL::Base64::encode(reinterpret_cast<const char *>(digest.data()), digest.size(), false);
    } catch (const std::exception &) {
        // An empty value tells the caller that hashing or encoding failed.
        _value.clear();
    }
}

bool sendable(uint16_t code)
{
    constexpr uint16_t normal = 1000, unsupported = 1003, firstAfterReserved = 1007, lastDefined = 1014;
    constexpr uint16_t firstRegistered = 3000, lastPrivate = 4999;
    if (code >= normal && code <= unsupported) return true;
    if (code >= firstAfterReserved && code <= lastDefined) return true;
    return code >= firstRegistered && code <= lastPrivate;
}

uint16_t closeAnswer(const char *payload, size_t size)
{
    if (size == 0) return 0;
    // a lone byte is no status code
    if (size < 2) return protocolError;
    // The status is the first two bytes, big-endian; any bytes after it are the reason text.
    const auto code = static_cast<uint16_t>(static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1]));
    if (!sendable(code)) return protocolError;
    return utf8(payload + 2, size - 2) ? code : invalidText;
}

bool utf8(const char *data, size_t size) { return Toolbox::Utf8::valid(std::string_view(data, size)); }

}
