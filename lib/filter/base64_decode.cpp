#include "filter/base64_decode.h"

#include <algorithm>
#include <cstring>

#include "openssl/functions.h"

namespace Zorvane::Filter {

namespace {

// line breaks and blanks are not part of the text
bool ignored(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

}

size_t Base64Decode::drain()
{
    size_t count = 0;
    char output[outputSize];
    int read;
    while ((read = OpenSSL::BIO_read(_bios.base64(), output, outputSize)) > 0) {
        count += _next->append(output, static_cast<size_t>(read), false);
    }
    return count;
}

size_t Base64Decode::feed(const char *data, size_t size)
{
    size_t count = 0;
    for (size_t offset = 0; offset < size;) {
        size_t piece = std::min(size - offset, pieceSize);
        OpenSSL::BIO_write(_bios.memory(), data + offset, static_cast<int>(piece));
        count += drain();
        offset += piece;
    }
    return count;
}

size_t Base64Decode::decode(const char *data, size_t size)
{
    // whole groups only; the BIO stops at padding, so every padded group
    // ends a text and a fresh pair of BIOs takes the rest
    size_t count = 0;
    while (size > 0) {
        const char *padding = static_cast<const char *>(std::memchr(data, '=', size));
        if (!padding) return count + feed(data, size);
        size_t end = std::min(size, (static_cast<size_t>(padding - data) / groupSize + 1) * groupSize);
        count += feed(data, end);
        _bios.renew();
        data += end;
        size -= end;
    }
    return count;
}

size_t Base64Decode::process(const char *data, size_t size, bool persistent)
{
    (void)persistent;
    std::string text;
    text.reserve(_held.size() + size);
    text = _held;
    for (const char *p = data, *end = data + size; p < end; ++p) {
        if (!ignored(*p)) text.push_back(*p);
    }
    size_t whole = text.size() - text.size() % groupSize;
    _held.assign(text, whole, std::string::npos);
    return decode(text.data(), whole);
}

Base64Decode::~Base64Decode()
{
    try {
        if (!_held.empty()) {
            _held.append(groupSize - _held.size(), '=');
            decode(_held.data(), _held.size());
        }
        flush();
    } catch (...) {
        // a destructor cannot report; the last group is lost
    }
}

}
