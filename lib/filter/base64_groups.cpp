#include "filter/base64_groups.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "openssl/functions.h"

namespace Zorvane::Filter {

namespace {

constexpr size_t groupSize = 4;
constexpr size_t groupBytes = 3;
// the input of one call: whole groups, and a stack buffer for their bytes
constexpr size_t chunkSize = 4096;
constexpr char zeroBits = 'A';

bool alphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

/** the characters of the last group that carry bits: 4, or 2 or 3 when it is padded or cut short */
size_t carried(const char *text, size_t size)
{
    const size_t last = size % groupSize == 0 ? groupSize : size % groupSize;
    const char *group = text + size - last;
    size_t used = 0;
    while (used < last && group[used] != '=') ++used;
    return used;
}

/** decodes whole groups of the alphabet into bytes, as many as three for every four */
size_t decoded(const char *text, size_t size, unsigned char *bytes)
{
    const int count = OpenSSL::EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char *>(text), int(size));
    if (count < 0) throw std::logic_error("base64 groups the decoder refuses");
    return size_t(count);
}

}

bool Base64Groups::decodable(const char *text, size_t size)
{
    if (size == 0 || size % groupSize == 1) return false;
    const size_t used = carried(text, size);
    const size_t end = size - (size % groupSize == 0 ? groupSize : size % groupSize) + used;
    // a group carries 2 to 4 characters; the padding, if any, fills it
    if (used < 2 || (size % groupSize != 0 && end != size)) return false;
    for (size_t i = 0; i < end; ++i)
        if (!alphabet(text[i])) return false;
    for (size_t i = end; i < size; ++i)
        if (text[i] != '=') return false;
    return true;
}

size_t Base64Groups::write(const char *text, size_t size, Result *result)
{
    unsigned char bytes[chunkSize / groupSize * groupBytes];
    const size_t last = size % groupSize == 0 ? groupSize : size % groupSize;
    const size_t whole = size - last;
    size_t count = 0;
    for (size_t offset = 0; offset < whole;) {
        const size_t piece = std::min(chunkSize, whole - offset);
        count += result->append(reinterpret_cast<char *>(bytes), decoded(text + offset, piece, bytes), false);
        offset += piece;
    }
    // the last group with its padding as bits of zero, and only the bytes it carries kept
    const size_t used = carried(text, size);
    char group[groupSize] = {zeroBits, zeroBits, zeroBits, zeroBits};
    std::memcpy(group, text + whole, used);
    decoded(group, groupSize, bytes);
    return count + result->append(reinterpret_cast<char *>(bytes), used - 1, false);
}

}
