#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace AMQP {

// Base of the client's own errors; the text is what what() returns.
class Exception : public std::runtime_error
{
public:
    explicit Exception(const std::string &text) : std::runtime_error(text) {}
};

// Bytes that are not a valid frame, or a frame the client cannot take.
// Only the connection's parse loop catches it and reports the text.
class ProtocolException : public Exception
{
public:
    using Exception::Exception;
};

// A frame that may not come where it came: a method or a content frame of a
// channel out of the order method, content header, body. The connection
// tells the broker so (connection.close with UNEXPECTED_FRAME) before it
// fails, so that the broker requeues what the connection still held.
class UnexpectedFrame : public ProtocolException
{
public:
    static constexpr uint16_t replyCode = 505;

    UnexpectedFrame(const std::string &text, uint16_t classID, uint16_t methodID)
        : ProtocolException(text), _classID(classID), _methodID(methodID)
    {}

    // the method that came out of order; 0 and 0 for a content frame
    uint16_t classID() const { return _classID; }
    uint16_t methodID() const { return _methodID; }

private:
    uint16_t _classID;
    uint16_t _methodID;
};

}
