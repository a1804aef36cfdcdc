#include "filter/mime_word.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "filter/base64_decode.h"
#include "filter/base64_groups.h"
#include "filter/charset.h"
#include "filter/converters.h"
#include "filter/mime_hex.h"

namespace Zorvane::Filter {

namespace {

// "=?", a charset, "?", the letter, "?", the text (may be empty), "?="
constexpr size_t shortestWord = 8;
constexpr size_t frame = 6;

}

MimeWord::MimeWord(const char *text, size_t length, bool persistent)
    : _data(text), _size(length), _persistent(persistent)
{
    if (length < shortestWord) return;
    if (std::memcmp(text, "=?", 2) != 0 || std::memcmp(text + length - 2, "?=", 2) != 0) return;
    auto question = static_cast<const char *>(std::memchr(text + 2, '?', length - frame));
    if (!question) return;
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(question[1])));
    if ((letter != 'q' && letter != 'b') || question[2] != '?') return;
    const char *charset = text + 2;
    // an RFC 2231 language suffix is dropped
    auto star = static_cast<const char *>(std::memchr(charset, '*', question - charset));
    _charset = std::string_view(charset, size_t((star ? star : question) - charset));
    _encoding = letter;
    _data = question + 3;
    _size = text + length - 2 - _data;
}

size_t MimeWord::writeQ(Result *result) const
{
    // decoded on the stack and passed on a block at a time, not an escape at
    // a time: each block is a call of iconv
    char decoded[qBlockSize];
    size_t filled = 0;
    size_t count = 0;
    const char *end = _data + _size;
    for (const char *p = _data; p < end; ++p) {
        if (filled == qBlockSize) {
            count += result->append(decoded, filled, false);
            filled = 0;
        }
        if (*p == '_') {
            decoded[filled++] = ' ';
        } else if (*p != '=') {
            decoded[filled++] = *p;
        } else if (end - p < 3) {
            // a broken escape ends the word
            break;
        } else {
            decoded[filled++] = MimeHex::decode(p[1], p[2]);
            p += 2;
        }
    }
    return filled > 0 ? count + result->append(decoded, filled, false) : count;
}

bool MimeWord::charsetName(char *name) const
{
    // read up to a zero byte, as iconv reads it; one longer than any charset's
    // is not copied, as no converter has it
    const char *zero = static_cast<const char *>(std::memchr(_charset.data(), '\0', _charset.size()));
    const size_t length = zero ? size_t(zero - _charset.data()) : _charset.size();
    if (length > Converters::longestName) return false;
    std::memcpy(name, _charset.data(), length);
    name[length] = '\0';
    return true;
}

size_t MimeWord::write(const char *charset, Result *result) const
{
    try {
        if (!encoded()) return result->append(_data, _size, _persistent);
        // a word of a charset iconv does not know is dropped, at no exception
        char name[Converters::longestName + 1];
        if (!charsetName(name)) return 0;
        Charset conversion(result, Converters::take(name, charset));
        if (!conversion.opened()) return 0;
        size_t count = 0;
        if (_encoding == 'b' && Base64Groups::decodable(_data, _size)) {
            count += Base64Groups::write(_data, _size, &conversion);
        } else if (_encoding == 'b') {
            Base64Decode decode(&conversion, false);
            count += decode.process(_data, _size, false);
            // an unpadded last group, where a refusal or want of memory is still reported
            count += decode.finish();
        } else {
            count += writeQ(&conversion);
        }
        return count + conversion.flush();
    } catch (const std::system_error &) {
        throw;
    } catch (const std::runtime_error &) {
        // a filter down the chain refused the decoded text: the word is
        // dropped, as one that cannot be converted; want of memory and the
        // like are no fault of the word and go on to the caller
        return 0;
    }
}

}
