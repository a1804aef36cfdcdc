#pragma once
#include <cstdint>

namespace Zorvane::Mime {

/**
 *  Why an address reader refused its text, told rather than thrown, so
 *  that a lenient list steps over millions of broken items at no exception
 *  each; raise() throws what the throwing readers throw for it (the runtime
 *  error with the text, or the resolver's IdnException or GaiException).
 *  The texts are static.
 */
class Fault
{
private:
    enum class Kind : uint8_t { none, text, idn, gai };
    Kind _kind = Kind::none;
    const char *_text = nullptr;
    int _code = 0;

public:
    void text(const char *text)
    {
        _kind = Kind::text;
        _text = text;
    }
    void idn(const char *text)
    {
        _kind = Kind::idn;
        _text = text;
    }
    // a getaddrinfo error code
    void gai(int code)
    {
        _kind = Kind::gai;
        _code = code;
    }
    explicit operator bool() const { return _kind != Kind::none; }
    // throws when set
    void raise() const;
};

}
