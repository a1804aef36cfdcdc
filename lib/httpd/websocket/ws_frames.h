#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace Zorvane::Network {
class Buffer;
}

namespace Zorvane::Httpd {
class Header;
}

namespace Zorvane::Httpd::WS {

/** the frame opcodes */
constexpr uint8_t continuation = 0;
constexpr uint8_t text = 1;
constexpr uint8_t binary = 2;
constexpr uint8_t close = 8;
constexpr uint8_t ping = 9;
constexpr uint8_t pong = 10;

/** the close status of a client that stayed silent too long: this side goes away */
constexpr uint16_t goingAway = 1001;

/** the close status codes sent for input refused */
constexpr uint16_t protocolError = 1002;
constexpr uint16_t invalidText = 1007;
constexpr uint16_t tooLarge = 1009;

/** the longest payload of a control frame */
constexpr size_t controlLimit = 125;

/** the bounds on what a WebSocket buffers for one client */
struct Limits
{
    static constexpr size_t defaultFrame = 16 * 1024 * 1024;
    static constexpr size_t defaultMessage = 16 * 1024 * 1024;

    /** the largest frame, header included */
    size_t frame = defaultFrame;

    /** the largest message, its fragments joined */
    size_t message = defaultMessage;

    static constexpr double defaultIdle = 300.;
    static constexpr double defaultCloseAnswer = 10.;

    /** seconds without any frame from the client before the server closes with 1001; 0 for no limit */
    double idle = defaultIdle;

    /**
     *  Seconds the client has to answer the server's close frame, or to
     *  take the last bytes of a connection ended for bad input, before the
     *  connection is cut; 0 for no limit.
     */
    double closeAnswer = defaultCloseAnswer;
};

/**
 *  The number of bytes the frame at the front of a buffer needs: the header
 *  alone while its extended length is not yet held, else header and payload.
 *  A length that does not fit a size_t reports overflow() and needs
 *  nothing more.
 */
class Required
{
private:
    size_t _size = 2;
    size_t _header = 2;
    bool _overflow = false;

public:
    explicit Required(const Network::Buffer &buffer);
    virtual ~Required() = default;

    size_t size() const { return _size; }
    size_t header() const { return _header; }
    bool overflow() const { return _overflow; }
};

/** the header of an outgoing (unmasked) frame */
class Command
{
private:
    uint8_t _bytes[10];
    size_t _size;

public:
    Command(uint8_t opcode, bool final, size_t size);
    virtual ~Command() = default;

    const char *data() const { return reinterpret_cast<const char *>(_bytes); }
    size_t size() const { return _size; }
};

/** the "Sec-WebSocket-Accept: " value for a key: empty when the encoder fails */
class Confirmation
{
private:
    std::string _value;

public:
    explicit Confirmation(const char *key);
    virtual ~Confirmation() = default;

    const std::string &value() const { return _value; }
};

/**
 *  Whether a status code may travel in a close frame: the defined ones and
 *  those for applications; never 1005, 1006 or 1015, which only stand for
 *  the absence of a frame or a status.
 */
bool sendable(uint16_t code);

/**
 *  The status that answers a client's close payload: its own code when it
 *  is sendable and any reason is UTF-8, 0 (an empty payload) for an empty
 *  one, protocolError for any other, invalidText for a reason that is not
 *  UTF-8.
 */
uint16_t closeAnswer(const char *payload, size_t size);

/** whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF) */
bool utf8(const char *data, size_t size);

}
