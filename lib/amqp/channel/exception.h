#pragma once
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

}
