#include "filter/mime_word.h"

#include <algorithm>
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
    : _data(text), _size(length), _word(text), _wordSize(length), _persistent(persistent)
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

size_t MimeWord::writeQ(Result *result, const BoundedString *sink) const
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
            if (sink != nullptr && sink->passed()) return count;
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

size_t MimeWord::writeB(Result *result, const BoundedString *sink) const
{
    const bool groups = Base64Groups::decodable(_data, _size);
    if (sink == nullptr) {
        if (groups) return Base64Groups::write(_data, _size, result);
        Base64Decode decode(result, false);
        const size_t count = decode.process(_data, _size, false);
        // an unpadded last group, where a refusal or want of memory is still reported
        return count + decode.finish();
    }
    // a block at a time, whole groups of four but the last, so that a word
    // that grows past its limit is not decoded further
    constexpr size_t block = Result::blockSize;
    Base64Decode decode(result, false);
    size_t count = 0;
    for (size_t offset = 0; offset < _size && !sink->passed(); offset += block) {
        const size_t piece = std::min(block, _size - offset);
        count +=
            groups ? Base64Groups::write(_data + offset, piece, result) : decode.process(_data + offset, piece, false);
    }
    if (!groups && !sink->passed()) count += decode.finish();
    return count;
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

MimeWord::Decoded MimeWord::decode(const char *charset, std::string &into, size_t limit) const
{
    const size_t before = into.size();
    try {
        // a word of a charset iconv does not know is dropped, at no exception
        char name[Converters::longestName + 1];
        if (!encoded() || !charsetName(name)) return Decoded::dropped;
        BoundedString sink(&into, limit);
        Charset conversion(&sink, Converters::take(name, charset));
        if (!conversion.opened()) return Decoded::dropped;
        if (_encoding == 'b') writeB(&conversion, &sink);
        else writeQ(&conversion, &sink);
        conversion.flush();
        if (!sink.passed()) return Decoded::whole;
        into.resize(before);
        return Decoded::passed;
    } catch (const std::system_error &) {
        into.resize(before);
        throw;
    } catch (const std::runtime_error &) {
        // a filter down the chain refused the decoded text: the word is
        // dropped, as one that cannot be converted; want of memory and the
        // like are no fault of the word and go on to the caller
        into.resize(before);
        return Decoded::dropped;
    } catch (...) {
        into.resize(before);
        throw;
    }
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
        const size_t count = _encoding == 'b' ? writeB(&conversion, nullptr) : writeQ(&conversion, nullptr);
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

size_t MimeWord::writeWithin(const char *charset, Result *result, size_t limit, size_t &decoded) const
{
    if (!encoded()) return write(charset, result);
    // decoded whole before any of it goes on, so that a word that passes its
    // limit can be written as it was read instead
    thread_local std::string text;
    text.clear();
    const Decoded outcome = decode(charset, text, limit);
    try {
        if (outcome == Decoded::dropped) return 0;
        if (outcome == Decoded::passed) return result->append(_word, _wordSize, _persistent);
        decoded += text.size();
        return result->append(text.data(), text.size(), false);
    } catch (const std::system_error &) {
        throw;
    } catch (const std::runtime_error &) {
        return 0;
    }
}

}
