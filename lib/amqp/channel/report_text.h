#pragma once
#include <cstddef>
#include <cstring>

namespace AMQP {

// A report's text, copied where a callback that destroys whatever the text
// lives in cannot reach it, without allocating: a report made when memory
// has run out still reaches everyone it is owed to. A text longer than any
// reply text AMQP carries (a short string) is cut.
class ReportText
{
public:
    explicit ReportText(const char *message) noexcept
    {
        const size_t size = strnlen(message, capacity);
        memcpy(_text, message, size);
        _text[size] = '\0';
    }
    ReportText(const ReportText &) = delete;
    ReportText &operator=(const ReportText &) = delete;

    const char *c_str() const noexcept { return _text; }

private:
    static constexpr size_t capacity = 511;
    char _text[capacity + 1];
};

}
