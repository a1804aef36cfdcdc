#include "filter/mime_header_decode.h"

#include <algorithm>

#include "filter/mime_word.h"

namespace Zorvane::Filter {

MimeHeaderDecode::Decoder::Decoder(Result *next, const char *charset) : Filter(next), _charset(charset)
{
    if (Converters::Budget *message = Converters::current()) _message = message->weak_from_this().lock();
}

size_t MimeHeaderDecode::Decoder::process(const char *word, size_t length, bool persistent)
{
    MimeWord mime(word, length, persistent);
    size_t count = 0;
    if (_words > 0 && !(mime.encoded() && _encoded)) count += _next->append(" ", 1, true);
    if (mime.encoded()) _text.encoded += length;
    size_t left = std::min(_text.left(MimeWord::longestDecoded, MimeWord::growth), MimeWord::longestDecodedOf(length));
    if (_message != nullptr) {
        Converters::Decoding &message = _message->decoding();
        if (mime.encoded()) message.encoded += length;
        const size_t room = message.left(MimeWord::longestDecoded, messageGrowth, messageGrowthPer);
        if (mime.encoded() && room < widest(length)) {
            _words++;
            _encoded = true;
            return count + _next->append(word, length, persistent);
        }
        left = std::min(left, room);
    }
    const size_t before = _text.decoded;
    count += mime.writeWithin(_charset.c_str(), _next, left, _text.decoded);
    if (_message != nullptr) _message->decoding().decoded += _text.decoded - before;
    _words++;
    _encoded = mime.encoded();
    return count;
}

}
