#include "mail/address/display_name.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

#include "filter/converters.h"
#include "filter/escape.h"
#include "filter/mime_header_decode.h"
#include "filter/mime_header_encode.h"
#include "filter/mime_word.h"
#include "mime/fields/atom.h"
#include "mime/fields/formatting.h"
#include "mime/fields/quoted_string.h"

namespace Zorvane::Mime {

namespace {

bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// the runs of non-white-space bytes of a piece of the name
class Runs
{
private:
    size_t _current = 0;
    size_t _longest = 0;

public:
    void restart() { _current = 0; }
    void measure(const std::string &text, size_t from)
    {
        for (size_t i = from; i < text.size(); ++i) {
            _current = separator(text[i]) ? 0 : _current + 1;
            _longest = std::max(_longest, _current);
        }
    }
    size_t longest() const { return _longest; }
};

// a decoded encoded word may hide line breaks; in a name they are spaces. A
// word whose decoded text would pass what the name has left or, under a
// Converters::Scope, what the message's words may still decode to stays as
// it was read, and so do the encoded words of the name after it (asReadFrom,
// where the first stands in the name), which no conversion is asked for.
// Returns the bytes decoded
size_t appendWord(std::string &name, size_t &asReadFrom, const Filter::MimeWord &word, size_t used)
{
    size_t from = name.size();
    const std::string_view text = word.text();
    if (asReadFrom == std::string::npos) {
        const size_t own = used < DisplayName::longestDecoded ? DisplayName::longestDecoded - used : 0;
        const auto outcome =
            Filter::MimeHeaderDecode::Decoder::decode(word, "utf-8", name, own, Filter::Converters::current());
        if (outcome != Filter::MimeWord::Decoded::passed) {
            for (size_t i = from; i < name.size(); ++i)
                if (separator(name[i]) || name[i] == '\0') name[i] = ' ';
            return name.size() - from;
        }
        asReadFrom = from;
    }
    // apart from the word before it, even one it was joined to, so that it is found again as a word of its own
    if (!name.empty() && name.back() != ' ') name += ' ';
    if (asReadFrom == from) asReadFrom = name.size();
    name.append(text);
    return 0;
}

// the next encoded word of the name from at, as it stands between spaces, or npos
std::pair<size_t, size_t> nextEncoded(const std::string &name, size_t at)
{
    while (at < name.size()) {
        const size_t end = std::min(name.find(' ', at), name.size());
        if (end > at && Filter::MimeWord(name.data() + at, end - at, false).encoded()) return {at, end - at};
        at = end + 1;
    }
    return {std::string::npos, 0};
}

}

DisplayName::DisplayName(const char *text, size_t length)
{
    const char *fault = nullptr;
    read(text, length, fault);
    if (fault != nullptr) throw std::runtime_error(fault);
}

DisplayName::DisplayName(const char *text, size_t length, const char *&fault) { read(text, length, fault); }

void DisplayName::read(const char *text, size_t length, const char *&fault)
{
    size_t position = 0, decoded = 0;
    bool space = false, word = false;
    Runs runs;
    while (position < length) {
        char c = text[position];
        size_t from = _name.size();
        if (c == '"') {
            if (QuotedString::measure(text + position, length - position, fault) == 0 && fault != nullptr) return;
            QuotedString quoted(text + position, length - position);
            if (space && !_name.empty()) _name += ' ';
            from = _name.size();
            _name += quoted.value();
            position += quoted.size();
            if (quoted.value().find_first_of(" \t") == std::string::npos) runs.restart();
            space = word = false;
        } else if (c == '.') {
            if (space && !_name.empty()) _name += ' ';
            from = _name.size();
            _name += '.';
            ++position;
            runs.restart();
            space = word = false;
        } else {
            Atom atom(text + position, length - position, true, fault);
            if (fault != nullptr) return;
            position += atom.size();
            if (atom.length() == 0) break;
            bool before = space || atom.before() > 0;
            Filter::MimeWord encoded(atom.data(), atom.length(), false);
            if (encoded.encoded()) {
                if (before && !word && !_name.empty()) _name += ' ';
                if (!word) runs.restart();
                from = _name.size();
                decoded += appendWord(_name, _asReadFrom, encoded, decoded);
                word = true;
            } else {
                if (!_name.empty() && (before || word)) _name += ' ';
                runs.restart();
                from = _name.size();
                _name.append(atom.data(), atom.length());
                word = false;
            }
            space = atom.after() > 0;
        }
        runs.measure(_name, from);
    }
    _consumed = position;
    _longest = runs.longest();
}

size_t DisplayName::measure(const char *text, size_t length, const char *&fault)
{
    size_t position = 0;
    while (position < length) {
        if (text[position] == '"') {
            const size_t size = QuotedString::measure(text + position, length - position, fault);
            if (size == 0 && fault != nullptr) return position;
            position += size;
        } else if (text[position] == '.') {
            ++position;
        } else {
            Atom atom(text + position, length - position, true, fault);
            if (fault != nullptr) return position;
            position += atom.size();
            if (atom.length() == 0) break;
        }
    }
    return position;
}

DisplayName::DisplayName(const Internal &text)
{
    bool previous = false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool white = std::isspace(static_cast<unsigned char>(text.data()[i])) != 0;
        if (white && previous) continue;
        _name += white ? ' ' : text.data()[i];
        previous = white;
    }
}

bool DisplayName::wrappable(const Capabilities &capabilities) const
{
    // a word of 75 bytes or more cannot stand on a folded line of its own
    constexpr size_t margin = 3;
    bool fits = _longest + margin < capabilities.preferred();
    return fits && (capabilities.eightbit || Formatting(_name.data(), _name.size()).ascii());
}

size_t DisplayName::encodeWords(Filter::Result *result, size_t column, size_t width) const
{
    Filter::MimeHeaderEncode encoder(result, column, width, Filter::MimeHeaderEncoding::phrase);
    size_t count = 0, done = 0;
    // a word left as it was read is written again as it is, a word of its own, never as literal text
    for (auto [at, length] = nextEncoded(_name, _asReadFrom); at != std::string::npos;
         std::tie(at, length) = nextEncoded(_name, at + length)) {
        count += encoder.process(_name.data() + done, at - done, false);
        count += encoder.process(" ", 1, true);
        encoder.asRead();
        count += encoder.process(_name.data() + at, length, false);
        count += encoder.process(" ", 1, true);
        done = at + length;
    }
    count += encoder.process(_name.data() + done, _name.size() - done, false);
    return count + encoder.flush();
}

size_t DisplayName::encodePlain(Filter::Result *result, bool persistent) const
{
    if (Formatting(_name.data(), _name.size()).phrase()) return result->append(_name.data(), _name.size(), persistent);
    // quoted, a word left as it was read would be literal text: encoded words keep it one
    if (_asReadFrom != std::string::npos) return encodeWords(result, 0, INT_MAX);
    size_t count = result->append("\"", 1, true);
    {
        Filter::Escape escape(result, "\\\"", '\\');
        count += escape.process(_name.data(), _name.size(), persistent);
    }
    return count + result->append("\"", 1, true);
}

size_t DisplayName::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    if (_name.empty()) return 0;
    if (capabilities.eightbit || Formatting(_name.data(), _name.size()).ascii()) return encodePlain(result, persistent);
    return encodeWords(result, 0, INT_MAX);
}

size_t DisplayName::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    if (_name.empty()) return 0;
    if (!wrappable(capabilities)) return encodeWords(result, result->size().characters, capabilities.preferred());
    Filter::WordWrap wrap(result, capabilities.maximum(), capabilities.preferred(), result->size());
    size_t count = encodePlain(&wrap, persistent);
    wrap.flush();
    return count;
}

size_t DisplayName::encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const
{
    if (_name.empty()) return 0;
    if (!wrappable(capabilities)) return encodeWords(result, result->size().characters, capabilities.preferred());
    return encodePlain(result, persistent);
}

}
