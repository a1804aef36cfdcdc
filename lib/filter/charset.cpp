#include "filter/charset.h"

#include <cerrno>
#include <stdexcept>

namespace Zorvane::Filter {

namespace {

const iconv_t failed = reinterpret_cast<iconv_t>(-1);

iconv_t open(const char *from, const char *to) { return iconv_open((std::string(to) + "//TRANSLIT").c_str(), from); }

}

Charset::Charset(Result *next, const char *from, const char *to) : Filter(next), _descriptor(open(from, to))
{
    if (_descriptor == failed) throw std::runtime_error("Conversion not possible");
}

Charset::Charset(Result *next, const char *from, const char *to, bool &opened)
    : Filter(next), _descriptor(open(from, to))
{
    opened = _descriptor != failed;
}

Charset::~Charset()
{
    if (_descriptor != failed) iconv_close(_descriptor);
}

size_t Charset::process(const char *data, size_t size, bool persistent)
{
    (void)persistent;
    if (_held.empty()) return convert(data, size);
    std::string input = std::move(_held);
    _held.clear();
    input.append(data, size);
    return convert(input.data(), input.size());
}

size_t Charset::convert(const char *data, size_t size)
{
    size_t count = 0;
    char *input = const_cast<char *>(data);
    size_t left = size;
    while (left > 0) {
        char output[outputSize];
        char *out = output;
        size_t room = outputSize;
        size_t result = iconv(_descriptor, &input, &left, &out, &room);
        int error = errno;
        if (out > output) count += _next->append(output, out - output, false);
        if (result != static_cast<size_t>(-1)) break;
        if (error == EILSEQ) {
            // the byte that cannot start a character is dropped
            ++input;
            --left;
        } else if (error == EINVAL) {
            _held.assign(input, left);
            break;
        } else if (error != E2BIG) {
            break;
        }
    }
    return count;
}

}
