#include "filter/encoded_mime_word.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "filter/mime_hex.h"

namespace Zorvane::Filter {

namespace {

constexpr char prefix[] = "=?utf-8?q?";
constexpr char suffix[] = "?=";
constexpr size_t frame = sizeof(prefix) - 1 + sizeof(suffix) - 1;
// the frame and one character
constexpr size_t smallest = frame + 1;
constexpr size_t escapeSize = MimeHex::size;

const char *escaped(MimeHeaderEncoding encoding)
{
    switch (encoding) {
    case MimeHeaderEncoding::comment: return "_?=()\"";
    case MimeHeaderEncoding::phrase: return "_?=~ @#$%^&()-[]{}\\|;:'\"<>,.";
    default: return "_?=";
    }
}

// the room the escapes of a whole UTF-8 sequence need, starting at a lead byte
size_t sequenceRoom(unsigned char lead, size_t left)
{
    size_t bytes = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return escapeSize * std::min(bytes, left);
}

// the room one input byte takes in the word (left: the input bytes from it on)
size_t byteRoom(unsigned char c, size_t left, const char *specials)
{
    if (std::isspace(c) || (c < 0x80 && std::isprint(c) && !std::strchr(specials, c))) return 1;
    return c >= 0xC0 ? sequenceRoom(c, left) : escapeSize;
}

}

size_t EncodedMimeWord::least(const char *text, size_t length, const MimeHeaderEncoding &encoding)
{
    if (length == 0) return smallest;
    return frame + byteRoom(static_cast<unsigned char>(text[0]), length, escaped(encoding));
}

EncodedMimeWord::EncodedMimeWord(const char *text, size_t length, size_t available, const MimeHeaderEncoding &encoding)
    : _length(length)
{
    if (available < smallest) throw std::runtime_error("available space is too small for one word");
    size_t room = available - frame;
    const char *specials = escaped(encoding);
    _text = prefix;
    while (_taken < length && room > 0) {
        auto c = static_cast<unsigned char>(text[_taken]);
        const size_t needed = byteRoom(c, length - _taken, specials);
        if (needed > room) break;
        if (std::isspace(c)) {
            _text.push_back('_');
        } else if (needed == 1) {
            _text.push_back(static_cast<char>(c));
        } else {
            MimeHex hex(static_cast<char>(c));
            _text.append(hex.data(), MimeHex::size);
            room -= escapeSize - 1;
        }
        room -= 1;
        ++_taken;
    }
    if (_taken == 0) throw std::runtime_error("available space is too small for one word");
    _text += suffix;
}

}
