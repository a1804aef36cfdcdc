#include "filter/encoded_mime_word.h"

#include <algorithm>
#include <cstdint>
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

// how a byte goes into a word, by context: told by a table, not by C library calls per byte, as a value of
// megabytes is written in millions of words
enum class Way : uint8_t { copied, underscored, escaped };

struct Ways
{
    Way of[256] = {};
    explicit constexpr Ways(const char *specials)
    {
        for (int byte = 0; byte < 256; ++byte) {
            const bool white = byte == ' ' || (byte >= '\t' && byte <= '\r');
            const bool printable = byte >= 0x20 && byte < 0x7f;
            of[byte] = white ? Way::underscored : printable ? Way::copied : Way::escaped;
        }
        for (; *specials != '\0'; ++specials)
            if (of[static_cast<unsigned char>(*specials)] == Way::copied)
                of[static_cast<unsigned char>(*specials)] = Way::escaped;
    }
};

constexpr Ways unstructuredWays("_?="), commentWays("_?=()\""), phraseWays("_?=~ @#$%^&()-[]{}\\|;:'\"<>,.");

const Ways &ways(MimeHeaderEncoding encoding)
{
    switch (encoding) {
    case MimeHeaderEncoding::comment: return commentWays;
    case MimeHeaderEncoding::phrase: return phraseWays;
    default: return unstructuredWays;
    }
}

// the room the escapes of a whole UTF-8 sequence need, starting at a lead byte
size_t sequenceRoom(unsigned char lead, size_t left)
{
    size_t bytes = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return escapeSize * std::min(bytes, left);
}

// the room one input byte takes in the word (left: the input bytes from it on)
size_t byteRoom(unsigned char c, size_t left, const Ways &ways)
{
    if (ways.of[c] != Way::escaped) return 1;
    return c >= 0xC0 ? sequenceRoom(c, left) : escapeSize;
}

}

size_t EncodedMimeWord::least(const char *text, size_t length, const MimeHeaderEncoding &encoding)
{
    if (length == 0) return smallest;
    return frame + byteRoom(static_cast<unsigned char>(text[0]), length, ways(encoding));
}

EncodedMimeWord::EncodedMimeWord(const char *text, size_t length, size_t available, const MimeHeaderEncoding &encoding)
    : _length(length)
{
    if (available < smallest) throw std::runtime_error("available space is too small for one word");
    size_t room = available - frame;
    const Ways &byteWays = ways(encoding);
    _text.reserve(frame + std::min(room, escapeSize * length));
    _text = prefix;
    while (_taken < length && room > 0) {
        auto c = static_cast<unsigned char>(text[_taken]);
        const size_t needed = byteRoom(c, length - _taken, byteWays);
        if (needed > room) break;
        if (byteWays.of[c] == Way::underscored) {
            _text.push_back('_');
        } else if (byteWays.of[c] == Way::copied) {
            _text.push_back(static_cast<char>(c));
        } else {
            MimeHex hex(static_cast<char>(c));
            _text.append(hex.data(), MimeHex::size);
        }
        room -= byteWays.of[c] == Way::escaped ? escapeSize : 1;
        ++_taken;
    }
    if (_taken == 0) throw std::runtime_error("available space is too small for one word");
    _text += suffix;
}

}
