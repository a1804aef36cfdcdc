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
        // the first line end tells the kind of the head's lines
        if (_kind == Kind::unknown && c == '\n') _kind = _matched == 1 ? Kind::crlf : Kind::bareLf;
        if (_kind == Kind::bareLf) matchBareLf(c);
        else matchCrlf(c);
    }
    return taken;
}

void HeadScanner::matchCrlf(char c)
{
    if (c == terminator[_matched]) ++_matched;
    else _matched = c == '\r' ? 1 : 0;
    if (_matched == terminatorSize) _result = Result::complete;
}

void HeadScanner::matchBareLf(char c)
{
    // a line end, then an empty line: LF, or CR LF (which the parser refuses in such a head)
    if (c == '\n') {
        if (_matched > 0) _result = Result::complete;
        _matched = 1;
    } else _matched = c == '\r' && _matched == 1 ? 2 : 0;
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
    _kind = Kind::unknown;
    _result = Result::more;
}

}
