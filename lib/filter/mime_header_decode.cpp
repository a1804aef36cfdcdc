#include "filter/mime_header_decode.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "filter/mime_header_encode.h"
#include "filter/mime_word.h"

namespace Zorvane::Filter {

namespace {

// the white space a value's words are split at, as WordSplitter splits them
bool blank(char c) { return c != '\0' && std::strchr(WordSplitter::delimiters, c) != nullptr; }

}

MimeHeaderDecode::Decoder::Decoder(Result *next, const char *charset) : Filter(next), _charset(charset)
{
    if (Converters::Budget *message = Converters::current()) _message = message->weak_from_this().lock();
}

size_t MimeHeaderDecode::Decoder::process(const char *word, size_t length, bool persistent)
{
    const MimeWord mime(word, length, persistent);
    size_t count = 0;
    const bool joined = _words > 0 && mime.encoded() && _encoded;
    if (_words > 0 && !joined) count += _next->append(" ", 1, true);
    _words++;
    _encoded = mime.encoded();
    if (!mime.encoded()) return count + _next->append(word, length, persistent);
    _text.encoded += length;
    const size_t own =
        std::min(_text.left(MimeWord::longestDecoded, MimeWord::growth), MimeWord::longestDecodedOf(length));
    _decoded.clear();
    const auto outcome = decode(mime, _charset.c_str(), _decoded, own, _message.get());
    if (outcome == MimeWord::Decoded::dropped) return count;
    if (outcome == MimeWord::Decoded::whole) _text.decoded += _decoded.size();
    try {
        if (outcome == MimeWord::Decoded::passed) return count + writeAsRead(word, length, persistent, joined);
        return count + _next->append(_decoded.data(), _decoded.size(), false);
    } catch (const std::system_error &) {
        throw;
    } catch (const std::runtime_error &) {
        // text the result refuses is not written, as MimeWord::write leaves it
        return count;
    }
}

MimeWord::Decoded MimeHeaderDecode::Decoder::decode(const MimeWord &word, const char *charset, std::string &into,
                                                    size_t own, Converters::Budget *message)
{
    const std::string_view text = word.text();
    const size_t room = message != nullptr
                            ? std::min(own, message->room(text.data(), text.size(), MimeWord::longestDecoded,
                                                          messageGrowth, messageGrowthPer))
                            : own;
    const size_t before = into.size();
    const auto outcome = room > 0 ? word.decode(charset, into, room) : MimeWord::Decoded::passed;
    if (message == nullptr) return outcome;
    // the message's room, not the reader's own, could not hold it: no word not charged yet is decoded again
    if (outcome == MimeWord::Decoded::passed && room < own) message->fill();
    // read, whether it gave text or nothing (a charset that cannot be converted): never converted at a charge again
    if (outcome != MimeWord::Decoded::passed) message->charge(text.data(), text.size(), into.size() - before);
    return outcome;
}

size_t MimeHeaderDecode::Decoder::writeAsRead(const char *word, size_t length, bool persistent, bool joined)
{
    if (_asRead == nullptr) return _next->append(word, length, persistent);
    // a word of its own, apart from the decoded text before and after it, so that the encoder takes it whole
    size_t count = joined ? _next->append(" ", 1, true) : 0;
    _asRead->asRead();
    count += _next->append(word, length, persistent);
    _encoded = false;
    return count;
}

size_t MimeHeaderDecode::Decoder::words(const char *text, size_t length, bool persistent)
{
    size_t count = 0;
    for (size_t i = 0; i < length;) {
        while (i < length && blank(text[i])) ++i;
        const size_t start = i;
        while (i < length && !blank(text[i])) ++i;
        if (i > start) count += process(text + start, i - start, persistent);
    }
    return count;
}

}
