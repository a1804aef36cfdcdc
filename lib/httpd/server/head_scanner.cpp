/*
 * Finds the empty line that ends a head, byte by byte across pieces, and refuses one that reaches
 * the maximum; the buffer overload hands the scanner itself to scanFrom.
 */
#include "httpd/server/head_scanner.h"

#include "network/buffer_scan.h"

namespace Zorvane::Httpd {

size_t HeadScanner::scan(const char *data, size_t size)
{
    size_t taken = 0;
    while (_result == Result::more && taken < size) {
        // Checked before a byte is taken: a head ending at byte 65536 still completes.
        if (_size == maximum) {
            _result = Result::tooLarge;
            break;
        }
        const char c = data[taken++];
        ++_size;
        match(c);
    }
    return taken;
}

void HeadScanner::match(char c)
{
    // a line end, then an empty line: LF, or CR LF
    if (c == '\n') {
        // Traced for "\n\r\n": LF sets 1, CR makes 2, and the next LF completes.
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
    _result = Result::more;
}

}
