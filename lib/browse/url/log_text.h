#pragma once
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace Zorvane::Browse {

class Url;

/**
 *  Bytes from an instruction, a URL or a peer as one log line may carry
 *  them: the user information of the URLs in them masked (MaskedUrls), the
 *  control bytes (CR, LF, NUL, the rest below 0x20, and DEL) written as
 *  "\xNN", and a text longer than the limit cut after it, with "..." and
 *  its whole size: "... (10485760 bytes)". So a body or a peer's answer can
 *  neither forge a line of its own nor make one line of megabytes. Bytes
 *  of 0x80 and above stay: UTF-8 remains readable.
 */
class LogText
{
private:
    std::string _text;

public:
    // the bytes of the text kept
    static constexpr size_t defaultLimit = 1024;

    explicit LogText(std::string_view text, size_t limit = defaultLimit);

    /** the URL as PublicUrl shows it, fit for a line as above */
    explicit LogText(const Url &url);

    virtual ~LogText() = default;

    const std::string &str() const { return _text; }
};

inline std::ostream &operator<<(std::ostream &stream, const LogText &text) { return stream << text.str(); }

}
