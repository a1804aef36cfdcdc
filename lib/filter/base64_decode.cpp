/*
 * Keeps the non-blank characters and hands Base64Blocks whole groups when 1024 characters fill,
 * when a padded group ends a text and when a call ends. Output is drained every 64 blocks, at each
 * text end and at each call end, matching the reads the BIO gave.
 */
#include "filter/base64_decode.h"

#include <cstring>

namespace Zorvane::Filter {

namespace {

// line breaks and blanks are not part of the text
bool ignored(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

}

size_t Base64Decode::decodeBlock()
{
    _blocks.decode(_text, _filled);
    _filled = 0;
    // Between drains, decoded bytes wait in Base64Blocks' 4096-byte buffer.
    if (++_decoded < pieceBlocks) return 0;
    _decoded = 0;
    return _blocks.drain();
}

size_t Base64Decode::endText()
{
    _blocks.decode(_text, _filled);
    _filled = 0;
    _decoded = 0;
    const size_t count = _blocks.drain();
    // Only after a padded group, so the next text decodes even when this one was refused.
    _blocks.restart();
    return count;
}

size_t Base64Decode::endCall()
{
    // Example: 10 characters kept, 2 unfinished; 8 are decoded and the 2 move to the front for the
    // next call.
    const size_t unfinished = _filled % groupSize;
    _blocks.decode(_text, _filled - unfinished);
    std::memmove(_text, _text + _filled - unfinished, unfinished);
    _filled = unfinished;
    _decoded = 0;
    return _blocks.drain();
}

size_t Base64Decode::take(char c)
{
    _text[_filled++] = c;
    if (_filled % groupSize != 0) return 0;
    // A "=" anywhere in the group ends the text.
    if (std::memchr(_text + _filled - groupSize, '=', groupSize)) return endText();
    return _filled == Base64Blocks::blockSize ? decodeBlock() : 0;
}

size_t Base64Decode::process(const char *data, size_t size, bool persistent)
{
    (void)persistent;
    size_t count = 0;
    try {
        for (const char *p = data, *end = data + size; p < end; ++p) {
            if (!ignored(*p)) count += take(*p);
        }
        return count + endCall();
    } catch (...) {
        // Drops the characters held, so the call's text stays undecoded.
        _filled = 0;
        throw;
    }
}

size_t Base64Decode::finish()
{
    if (_filled == 0) return 0;
    // Example: "QQ" (2 filled) becomes "QQ==" and is decoded as a padded text.
    std::memset(_text + _filled, '=', groupSize - _filled);
    _filled = groupSize;
    return endText();
}

Base64Decode::~Base64Decode()
{
    try {
        finish();
        flush();
    } catch (...) {
        // a destructor cannot report; the last group is lost
    }
}

}
