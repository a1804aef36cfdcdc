/*
 * Counts head bytes across pieces until it sees an empty line or reaches the limit, keeping its
 * state between calls.
 */
#include "browse/connection/head_reader.h"

#include <algorithm>

#include "network/buffer_scan.h"

namespace Zorvane::Browse {

size_t HeadReader::scan(const char *data, size_t size)
{
    size_t taken = 0;
    while (_result == Result::more && taken < size) {
        // The test runs before a byte is taken. With limit N, a head ending at byte N is complete,
        // and byte N+1 makes it too large.
        if (_size >= _limit) {
            _result = Result::tooLarge;
            break;
        }
        const char c = data[taken++];
        ++_size;
        // the end is "\n\r\n" or "\n\n": after a line feed, a CR may stand before the last one
        if (c == '\n') {
            // "\n\n" completes from state 1. "\n\r\n" completes from state 2. A CR in any other
            // state resets the state to 0.
            if (_matched > 0) _result = Result::complete;
            else _matched = 1;
        } else _matched = c == '\r' && _matched == 1 ? 2 : 0;
    }
    return taken;
}

HeadReader::Result HeadReader::scan(const Network::Buffer &input)
{
    // Input shorter than the count means a new head fills the buffer, so counting starts over.
    if (_size > input.size()) reset();
    Network::scanFrom(input, *this);
    return _result;
}

void HeadReader::reset()
{
    _size = 0;
    _matched = 0;
    _result = Result::more;
}

void HeadReader::limit(size_t bytes) { _limit = std::min(bytes, maximum); }

}
