/*
 * Provides WordWrap's word-by-word writer and its size estimate. The encoder counts the characters
 * of a word, chooses between a separating space and a fold, and keeps the byte and character
 * counts of the current line. size predicts the line as it will be once the held word is written.
 */
#include "filter/word_wrap.h"

#include <cctype>

namespace Zorvane::Filter {

namespace {

constexpr char fold[] = "\r\n ";
constexpr size_t foldSize = sizeof(fold) - 1;

}

size_t WordWrap::Encoder::process(const char *word, size_t length, bool persistent)
{
    size_t characters = 0;
    for (size_t i = 0; i < length; ++i) {
        if (BufferSize::startsCharacter(word[i])) characters++;
    }
    size_t count = 0;
    size_t needed = _line.characters + characters + (_start ? 0 : 1);
    if (needed > preferred()) {
        count += _next->append(fold, foldSize, true);
        // After a fold the new line holds only the leading space of "\r\n ", which is 1 byte and 1
        // character.
        _line = BufferSize(1, 1);
        _start = true;
    } else if (!_start) {
        count += _next->append(" ", 1, true);
        _line.bytes++;
        _line.characters++;
    }
    count += _next->append(word, length, persistent);
    _line.bytes += length;
    _line.characters += characters;
    _start = false;
    return count;
}

BufferSize WordWrap::size() const
{
    const std::string &held = _words.held();
    size_t skip = 0;
    while (skip < held.size() && std::isspace(static_cast<unsigned char>(held[skip]))) skip++;
    const BufferSize &line = _encoder.line();
    if (skip == held.size()) return line;
    BufferSize word;
    for (size_t i = skip; i < held.size(); ++i) word.add(held[i]);
    if (line.characters + word.characters < _encoder.preferred()) {
        return BufferSize(line.bytes + word.bytes + 1, line.characters + word.characters + 1);
    }
    // A word that does not fit starts a continuation line, counted as the fold's space plus the
    // word.
    return BufferSize(word.bytes + 1, word.characters + 1);
}

}
