#pragma once
#include <ctime>

namespace Zorvane::Httpd {

/**
 *  A time as HTTP writes it ("%a, %d %b %Y %H:%M:%S GMT", always UTC and
 *  English), for "date" and "last-modified". The text lives in the object.
 */
class Timestamp
{
private:
    static constexpr size_t bufferSize = 100;
    char _text[bufferSize] = {};
    size_t _size = 0;

    void format(time_t time);

public:
    explicit Timestamp(time_t time);
    virtual ~Timestamp() = default;

    const char *text() const { return _text; }
    size_t size() const { return _size; }
};

}
