/*
 * Folds a header value: printable words are written as they are, and the others gather in _waiting
 * until a printable word, flush or destruction writes them as encoded words. _left counts the
 * columns left on the current line and _start tells whether anything was written on it. write and
 * nextline keep both in step. A fold is CRLF plus a space, so the next line starts one column in.
 */
#include "filter/mime_header_encode.h"

#include <cstring>
#include <utility>

#include "filter/encoded_mime_word.h"

namespace Zorvane::Filter {

namespace {

constexpr char fold[] = "\r\n ";
constexpr size_t foldSize = sizeof(fold) - 1;

// Characters that stop a word from being written as it is inside a comment or a phrase; an
// unstructured value adds none.
const char *specials(MimeHeaderEncoding encoding)
{
    switch (encoding) {
    case MimeHeaderEncoding::comment: return "()\"";
    case MimeHeaderEncoding::phrase: return "()<>[]:;@\\,.\"";
    default: return "";
    }
}

// Subtraction floored at zero: reduce(3, 5) is 0, so _left never wraps around.
size_t reduce(size_t left, size_t used) { return left > used ? left - used : 0; }

}

MimeHeaderEncode::Encoder::Encoder(size_t column, size_t preferred, const MimeHeaderEncoding &encoding, Result *next)
    : Filter(next), _preferred(preferred), _left(reduce(preferred, column)), _encoding(encoding),
      _specials(specials(encoding))
{}

MimeHeaderEncode::Encoder::~Encoder()
{
    try {
        flushBuffer();
    } catch (...) {
        // a destructor cannot report; the waiting words are lost
    }
}

bool MimeHeaderEncode::Encoder::printable(const char *word, size_t length) const
{
    // The extra 1 is the space before the word; a word that cannot fit even after a fold is
    // encoded instead.
    if (length + 1 > _preferred) return false;
    // A plain word starting with "=?" would be read as an encoded word, so it is encoded itself.
    if (length >= 2 && word[0] == '=' && word[1] == '?') return false;
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(word[i]);
        if (c <= 0x20 || c >= 0x7F || std::strchr(_specials, c)) return false;
    }
    return true;
}

size_t MimeHeaderEncode::Encoder::nextline()
{
    _start = true;
    // The fold's leading space takes a column, so a preferred length of 76 leaves 75.
    _left = reduce(_preferred, 1);
    return _next->append(fold, foldSize, true);
}

size_t MimeHeaderEncode::Encoder::write(const char *data, size_t size, bool persistent)
{
    size_t count = 0;
    // Each word after the first on a line is preceded by one space, which also uses a column.
    if (!_start) {
        count += _next->append(" ", 1, true);
        _left = reduce(_left, 1);
    }
    count += _next->append(data, size, persistent);
    _left = reduce(_left, size);
    _start = false;
    return count;
}

size_t MimeHeaderEncode::Encoder::flushBuffer()
{
    size_t count = 0;
    std::string waiting = std::move(_waiting);
    // A moved-from string is left in an unspecified state, so clear makes sure the next words
    // start from empty.
    _waiting.clear();
    // set once a fold did not make room either
    bool folded = false;
    for (size_t done = 0; done < waiting.size();) {
        if (_left == 0) count += nextline();
        // A word after others on the line needs one column for its space, and longestWord caps
        // each encoded word at 75.
        size_t available = std::min(_start ? _left : reduce(_left, 1), longestWord);
        // a line too short for even one character gets a full-size word
        // rather than folds for ever
        if (folded) available = longestWord;
        const char *rest = waiting.data() + done;
        // If even the shortest encoded word of what remains does not fit, a new line is started
        // and the loop tries again.
        if (available < EncodedMimeWord::least(rest, waiting.size() - done, _encoding)) {
            count += nextline();
            folded = true;
            continue;
        }
        EncodedMimeWord word(rest, waiting.size() - done, available, _encoding);
        count += write(word.text().data(), word.text().size(), false);
        done += word.taken();
        folded = false;
    }
    return count;
}

size_t MimeHeaderEncode::Encoder::flush()
{
    size_t count = flushBuffer();
    return count + _next->flush();
}

size_t MimeHeaderEncode::Encoder::process(const char *word, size_t length, bool persistent)
{
    // The as-read mark applies to this word only and is cleared at once.
    const bool asRead = std::exchange(_asRead, false);
    if (!asRead && !printable(word, length)) {
        if (!_waiting.empty()) _waiting.push_back(' ');
        _waiting.append(word, length);
        return 0;
    }
    size_t count = flushBuffer();
    // A word that would overflow the line goes on a new one; a word at the start of a line is
    // written even when too long.
    if (!_start && length + 1 > _left) count += nextline();
    return count + write(word, length, persistent);
}

}
