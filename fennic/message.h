#pragma once
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fennic/wildcard_pointer.h"
#include "json/reader.h"
#include "json/value.h"

namespace Zorvane::Browse {
class Url;
}

/**
 *  One consumed message made into a call instruction: the body parsed as
 *  JSON, the filters' matches removed, and the rest wrapped as
 *  {"url", "content-type": "application/json", "data": <filtered JSON text>}.
 *  Lives while its delivery is handled.
 */
class Message
{
public:
    /** a body that is no JSON or only JSON null: the refusal tells why and where */
    class Refused : public std::runtime_error
    {
    public:
        explicit Refused(const Zorvane::JSON::Refusal &refusal) : std::runtime_error("invalid json"), refusal(refusal)
        {}
        Zorvane::JSON::Refusal refusal;
    };

    // the reason given for a body that is only JSON null: JSON, but nothing to forward
    static constexpr const char *nullBody = "JSON null is no message";

private:
    // the outgoing call instruction, an object
    Zorvane::JSON::Value _instruction;
    // the parsed and filtered body
    Zorvane::JSON::Value _body;
    // the call instruction's JSON text, written once it is complete
    std::string _text;

public:
    /**
     *  Parses exactly size bytes (text after the first complete value is
     *  ignored) and applies the filters in order. Throws Refused for a
     *  body that holds no JSON value, or only JSON null, and std::bad_alloc
     *  when memory ran out, whatever the text. A read, filter or write that
     *  finds the stop flag set gives up, refused as
     *  Zorvane::JSON::Reader::stopped.
     */
    Message(const char *data, size_t size, const Zorvane::Browse::Url &endpoint,
            const std::vector<WildcardPointer> &filters, const std::atomic<bool> *stop = nullptr);
    virtual ~Message() = default;

    const Zorvane::JSON::Value &body() const { return _body; }

    // the call instruction as JSON text, valid while the message lives
    std::string_view text() const { return _text; }

    // the call instruction's text, taken whole: the values stay, and go with the message
    std::string take() { return std::move(_text); }
};
