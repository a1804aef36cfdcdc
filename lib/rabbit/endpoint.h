#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace Zorvane::Rabbit {

/**
 *  A source to consume: either a queue, or an exchange with a routing key
 *  written as "exchange:routingkey". The first ":" separates the two, so a
 *  routing key may hold more colons; either part may be empty. A text
 *  without ":" names a queue. A plain value: copyable.
 */
class Endpoint
{
public:
    static constexpr char separatorCharacter = ':';
    static constexpr size_t none = std::string::npos;

    explicit Endpoint(std::string_view text);
    virtual ~Endpoint() = default;

    const std::string &text() const { return _text; }
    /** position of the separator in the text, or none */
    size_t separator() const { return _separator; }
    bool separated() const { return _separator != none; }

    /** the whole text, when it names a queue */
    const std::string &queue() const { return _text; }
    std::string exchange() const { return separated() ? _text.substr(0, _separator) : std::string(); }
    std::string routingKey() const { return separated() ? _text.substr(_separator + 1) : std::string(); }

private:
    std::string _text;
    size_t _separator;
};

}
