#include "filter/mime_header_decode.h"

#include <algorithm>

#include "filter/mime_word.h"

namespace Zorvane::Filter {

size_t MimeHeaderDecode::Decoder::process(const char *word, size_t length, bool persistent)
{
    MimeWord mime(word, length, persistent);
    size_t count = 0;
    if (_words > 0 && !(mime.encoded() && _encoded)) count += _next->append(" ", 1, true);
    if (mime.encoded()) _encodedBytes += length;
    const size_t room = MimeWord::longestDecoded + MimeWord::growth * _encodedBytes;
    const size_t left = room > _decodedBytes ? room - _decodedBytes : 0;
    count +=
        mime.writeWithin(_charset.c_str(), _next, std::min(left, MimeWord::longestDecodedOf(length)), _decodedBytes);
    _words++;
    _encoded = mime.encoded();
    return count;
}

}
