#include "browse/connection/head_reader.h"

#include <algorithm>
#include <stdexcept>

namespace Zorvane::Browse {

namespace {

// a line feed and an empty line end every head, even one whose status line ends in a line feed alone
constexpr char headEnd[] = "\n\r\n";
constexpr size_t headEndLength = sizeof headEnd - 1;

}

size_t HeadReader::feed(const char *data, size_t size)
{
    if (_header || size == 0) return 0;
    size_t before = _buffer.size();
    size_t taken = std::min(size, Header::maximumSize - before);
    _buffer.append(data, taken);

    // the end may straddle the previous piece
    size_t from = before >= headEndLength - 1 ? before - (headEndLength - 1) : 0;
    size_t end = _buffer.find(headEnd, from, headEndLength);
    if (end == std::string::npos) {
        if (_buffer.size() >= Header::maximumSize) throw std::runtime_error("response head too large");
        return taken;
    }
    _buffer.resize(end + headEndLength);
    _header.emplace(_buffer.data(), _buffer.size(), _secure, false);
    return _buffer.size() - before;
}

void HeadReader::reset()
{
    _header.reset();
    _buffer.clear();
}

}
