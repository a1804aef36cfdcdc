#include "filter/charset.h"

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace Zorvane::Filter {

Charset::Charset(Result *next, const char *from, const char *to) : Filter(next), _converter(Converters::open(from, to))
{
    if (!_converter.opened()) throw std::runtime_error("Conversion not possible");
}

Charset::Charset(Result *next, Converters::Lease converter) : Filter(next), _converter(std::move(converter)) {}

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
        size_t result = iconv(_converter.descriptor(), &input, &left, &out, &room);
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

size_t Charset::flush()
{
    size_t count = 0;
    if (_converter.opened()) {
        // with no input iconv writes what it kept for the end and returns to its initial state;
        // that is a character or two, or the shift back of a stateful charset
        char output[outputSize];
        char *out = output;
        size_t room = outputSize;
        iconv(_converter.descriptor(), nullptr, nullptr, &out, &room);
        if (out > output) count += _next->append(output, out - output, false);
    }
    return count + _next->flush();
}

}
