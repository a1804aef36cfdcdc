#include "httpd/server/head_scanner.h"

#include "network/buffer_scan.h"

namespace Zorvane::Httpd {

namespace {

constexpr char terminator[] = "\r\n\r\n";
constexpr uint8_t terminatorSize = sizeof(terminator) - 1;

}

size_t HeadScanner::scan(const char *data, size_t size)
{
    size_t taken = 0;
    while (_result == Result::more && taken < size) {
        if (_size == maximum) {
            _result = Result::tooLarge;
            break;
        }
        const char c = data[taken++];
        ++_size;
        if (c == terminator[_matched]) ++_matched;
        else _matched = c == '\r' ? 1 : 0;
        if (_matched == terminatorSize) _result = Result::complete;
    }
    return taken;
}

HeadScanner::Result HeadScanner::scan(const Network::Buffer &input)
{
    if (_size > input.size()) reset();
    Network::scanFrom(input, *this);
    return _result;
}

void HeadScanner::reset()
{
    _size = 0;
    _matched = 0;
    _result = Result::more;
}

}
