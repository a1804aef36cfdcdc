/*
 * Parses JSON text into libfastjson values without recursion. read() asks value() for a scalar or
 * a newly opened container, then hands each finished value to the innermost frame through add()
 * and next(), and closes frames with close() until none are left open. Arrays are built as their
 * elements arrive. An object's members wait on the _members and _names stacks and become an object
 * only at the closing brace, with repeated names folded by remember(). Each step records only the
 * first refusal and returns false, after which read() releases everything half built.
 */
#include "json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "toolbox/keyed_hash.h"
#include "toolbox/utf8.h"

namespace Zorvane::JSON {

namespace {

// members an object holds before its names are hashed: below that a look
// along them is cheaper than a hash set
constexpr size_t indexFrom = 8;

// the escapes that stand for one byte, by the letter after the backslash
constexpr std::array<char, 256> simpleEscapes = [] {
    std::array<char, 256> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

// the bytes a string holds as they are: not the quote, the backslash or a
// control character (bytes above ASCII are checked as UTF-8 afterwards)
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> table{};
    // Every byte from 0x20 up is plain, bytes above ASCII included; control bytes below 0x20 stay
    // false and end a run.
    for (size_t byte = 0x20; byte < table.size(); ++byte) table[byte] = true;
    table['"'] = false;
    table['\\'] = false;
    return table;
}();

// High surrogates run from 0xD800 up to 0xDC00, low ones from 0xDC00 up to 0xE000.
constexpr uint32_t highSurrogateFirst = 0xD800, lowSurrogateFirst = 0xDC00, surrogateEnd = 0xE000;
// Every scanned byte is ORed into a mask, so this bit shows whether any non-ASCII byte occurred
// and UTF-8 needs checking.
constexpr unsigned char highBit = 0x80;

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

bool isSpace(char byte) { return byte == ' ' || byte == '\n' || byte == '\r' || byte == '\t'; }

// whether the text starts as NaN or Infinity would, in any case
bool nonNumber(std::string_view text)
{
    // ORing with 0x20 lowercases ASCII letters, so "NaN", "INF" and "Infinity" all match on their
    // first three letters.
    auto startsWith = [text](std::string_view word) {
        if (text.size() < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i)
            if ((text[i] | 0x20) != word[i]) return false;
        return true;
    };
    return startsWith("nan") || startsWith("inf");
}

// Callers pass code points up to U+10FFFF and never a surrogate. For example, U+00E9 becomes 0xC3
// 0xA9.
void appendUtf8(std::string &target, uint32_t code)
{
    if (code < 0x80) {
        target += static_cast<char>(code);
    } else if (code < 0x800) {
        target += static_cast<char>(0xC0 | (code >> 6));
        target += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        target += static_cast<char>(0xE0 | (code >> 12));
        target += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        target += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        target += static_cast<char>(0xF0 | (code >> 18));
        target += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        target += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        target += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// the value of four hexadecimal digits, or false
bool hexValue(std::string_view digits, uint32_t &code)
{
    // Each digit shifts the result left by four bits, so "00e9" gives 0xE9. Fewer than four digits
    // pass too, and hex() relies on that.
    code = 0;
    for (char digit : digits) {
        uint32_t value = 0;
        if (digit >= '0' && digit <= '9') value = uint32_t(digit - '0');
        else if (digit >= 'a' && digit <= 'f') value = uint32_t(digit - 'a' + 10);
        else if (digit >= 'A' && digit <= 'F') value = uint32_t(digit - 'A' + 10);
        else return false;
        code = code << 4 | value;
    }
    return true;
}

}

std::string Refusal::text() const
{
    // For example: "JSON refused: trailing comma at byte 12".
    return std::string("JSON refused: ") + (reason ? reason : "") + " at byte " + std::to_string(offset);
}

size_t Reader::NameHash::operator()(size_t member) const
{
    // The set stores member positions and hashes the name each one points to in _names.
    return Toolbox::KeyedHash()(reader->nameOf(reader->_members[member]));
}

bool Reader::NameEqual::operator()(size_t a, size_t b) const
{
    return reader->nameOf(reader->_members[a]) == reader->nameOf(reader->_members[b]);
}

Reader::Reader(std::string_view text) : _text(text) {}

Reader::~Reader() { release(); }

void Reader::release()
{
    // an array owns the elements added to it; members wait here
    for (Frame &frame : _frames) function::put(frame.array);
    for (Member &member : _members) function::put(member.value);
    _frames.clear();
    _members.clear();
    _names.clear();
}

bool Reader::refuse(const char *reason, size_t offset)
{
    // Only the first refusal is kept, so a later, more general one cannot hide it. Returning false
    // lets callers write return refuse(...).
    if (!_refusal) _refusal = {reason, offset};
    return false;
}

void Reader::skipSpace()
{
    while (_at < _text.size() && isSpace(_text[_at])) ++_at;
}

fjson_object *Reader::read()
{
    // Each pass reads one value. For "[1,[2]]" the passes open the outer array, read 1 and meet a
    // comma, open the inner array, then read 2 and close both frames in the inner loop.
    while (true) {
        fjson_object *done = nullptr;
        bool opened = false;
        if (!value(done, opened)) break;
        // a container just opened waits for its first value
        bool complete = !opened;
        while (complete) {
            // With no frame open, the finished value is the whole result and any text after it is
            // left unread.
            if (_frames.empty()) return done;
            if (!add(done)) break;
            bool closed = false;
            if (!next(closed)) break;
            if (closed && !close(done)) break;
            complete = closed;
        }
        // A comma leaves the inner loop without a refusal, and the outer loop reads the next
        // value.
        if (_refusal) break;
    }
    release();
    return nullptr;
}

bool Reader::value(fjson_object *&result, bool &opened)
{
    skipSpace();
    if (atEnd()) return refuseHere(endsInside);
    // The count is taken before parsing, so containers count against maxValues as well as scalars.
    if (++_values > maxValues) return refuseHere(tooMany);
    if (_stop && _values % stopCheck == 0 && _stop->load(std::memory_order_relaxed)) return refuseHere(stopped);
    char byte = _text[_at];
    if (byte != '{' && byte != '[') return scalar(result);
    // The check comes before opening, so at most maxDepth frames are open at once.
    if (_frames.size() == maxDepth) return refuseHere(tooDeep);
    if (!open(byte == '{')) return false;
    skipSpace();
    if (atEnd()) return refuseHere(endsInside);
    // An empty container closes at once as a finished value, and opened stays false.
    if (_text[_at] == (byte == '{' ? '}' : ']')) {
        ++_at;
        return close(result);
    }
    opened = true;
    // An object's first name and colon are read now, so the next value() call reads that member's
    // value.
    return byte == '[' || name();
}

bool Reader::scalar(fjson_object *&result)
{
    switch (_text[_at]) {
    case '"': return string(result);
    case 't':
    case 'f':
    case 'n': return literal(result);
    case '\'': return refuseHere(singleQuote);
    case '/': return refuseHere(comment);
    default: break;
    }
    char byte = _text[_at];
    if (byte == '-' || isDigit(byte)) return number(result);
    if (nonNumber(_text.substr(_at))) return refuseHere(notANumber);
    return refuseHere(unexpected);
}

bool Reader::literal(fjson_object *&result)
{
    static constexpr std::string_view words[] = {"true", "false", "null"};
    // The first byte picks the only word that can follow.
    std::string_view word = words[_text[_at] == 't' ? 0 : _text[_at] == 'f' ? 1 : 2];
    std::string_view found = _text.substr(_at, word.size());
    if (found == word) {
        _at += word.size();
        result = word == "null" ? nullptr : function::new_boolean(word == "true");
        // JSON null is a null pointer with success; only a failed boolean allocation reaches
        // noMemory.
        return word == "null" || result != nullptr || refuseHere(noMemory);
    }
    // the text stops inside the word
    if (found.size() < word.size() && word.starts_with(found)) return refuse(endsInside, _text.size());
    // For example, "nan" at the end of the text is no prefix of "null", so it is refused as NaN
    // rather than as text ending too soon.
    if (nonNumber(_text.substr(_at))) return refuseHere(notANumber);
    return refuseHere(badLiteral);
}

bool Reader::number(fjson_object *&result)
{
    size_t start = _at;
    if (_text[_at] == '-') ++_at;
    if (atEnd()) return refuseHere(endsInside);
    if (_text[_at] == '0') {
        ++_at;
        // A zero followed by a digit, as in "012", is refused at the zero's offset.
        if (!atEnd() && isDigit(_text[_at])) return refuse(leadingZero, _at - 1);
    } else if (isDigit(_text[_at])) {
        while (!atEnd() && isDigit(_text[_at])) ++_at;
    } else {
        // This covers "-" followed by a non-digit, with "-Infinity" getting its own reason.
        return refuseHere(nonNumber(_text.substr(_at)) ? notANumber : noDigits);
    }
    bool integral = true;
    if (!atEnd() && _text[_at] == '.') {
        integral = false;
        ++_at;
        // "1." at the end of the text ends too soon, while "1.e5" has no fraction digits.
        if (atEnd()) return refuseHere(endsInside);
        if (!isDigit(_text[_at])) return refuseHere(noFraction);
        while (!atEnd() && isDigit(_text[_at])) ++_at;
    }
    if (!atEnd() && (_text[_at] == 'e' || _text[_at] == 'E')) {
        integral = false;
        ++_at;
        if (!atEnd() && (_text[_at] == '+' || _text[_at] == '-')) ++_at;
        if (atEnd()) return refuseHere(endsInside);
        if (!isDigit(_text[_at])) return refuseHere(noExponent);
        while (!atEnd() && isDigit(_text[_at])) ++_at;
    }
    // Only numbers without a point or exponent try the 64-bit path, so "1.0" stays a double.
    if (integral) return integer(start, result);
    // a double writes the text it came as, as libfastjson's own do
    _scratch.assign(_text.substr(start, _at - start));
    // _scratch gives strtod and the library a NUL-terminated copy, because the view need not end
    // in one.
    result = function::new_double_s(strtod(_scratch.c_str(), nullptr), _scratch.c_str());
    return result != nullptr || refuse(noMemory, start);
}

bool Reader::integer(size_t start, fjson_object *&result)
{
    const char *first = _text.data() + start;
    const char *last = _text.data() + _at;
    int64_t number = 0;
    // from_chars fails on values outside int64_t, such as 9223372036854775808, and those take the
    // double path.
    auto converted = std::from_chars(first, last, number);
    // "-0" is no 64-bit integer: a double that writes it as it came
    bool negativeZero = number == 0 && *first == '-';
    if (converted.ec == std::errc() && converted.ptr == last && !negativeZero) {
        result = function::new_int64(number);
    } else {
        // beyond 64 bits: a double, read as the nearest one, that writes
        // the digits as they came
        _scratch.assign(first, last);
        result = function::new_double_s(strtod(_scratch.c_str(), nullptr), _scratch.c_str());
    }
    return result != nullptr || refuse(noMemory, start);
}

bool Reader::string(fjson_object *&result)
{
    // The fast pass only scans with its own cursor and leaves _at at the quote, so decode() can
    // start again from there.
    size_t start = _at;
    size_t end = start + 1;
    unsigned char seen = 0;
    if (!plainRun(end, seen)) return false;
    std::string_view direct = _text.substr(start + 1, end - start - 1);
    // most strings hold no escape and are UTF-8: taken from the text itself
    if (end < _text.size() && _text[end] == '"' && (!(seen & highBit) || Toolbox::Utf8::valid(direct))) {
        // The library takes the length as an int, so longer strings are refused.
        if (direct.size() > INT_MAX) return refuse(tooLong, start);
        _at = end + 1;
        result = function::new_string_len(direct.data(), static_cast<int>(direct.size()));
        return result != nullptr || refuse(noMemory, start);
    }
    _scratch.clear();
    if (!decode(_scratch)) return false;
    if (_scratch.size() > INT_MAX) return refuse(tooLong, start);
    result = function::new_string_len(_scratch.data(), static_cast<int>(_scratch.size()));
    return result != nullptr || refuse(noMemory, start);
}

bool Reader::plainRun(size_t &at, unsigned char &seen)
{
    while (true) {
        // up to the next look at the stop flag at most
        const size_t limit = std::min(_text.size(), std::max(at, _nextLook));
        while (at < limit && plainBytes[static_cast<unsigned char>(_text[at])])
            seen |= static_cast<unsigned char>(_text[at++]);
        // Otherwise the run reached the look offset, and the scan goes on after a look that finds
        // no stop.
        if (at < limit || at == _text.size()) return true;
        if (stopDue(at)) return refuse(stopped, at);
    }
}

bool Reader::stopDue(size_t at)
{
    if (at < _nextLook) return false;
    // The next look is set from the current offset, so looks come at least stopBytes apart.
    _nextLook = at + stopBytes;
    return _stop != nullptr && _stop->load(std::memory_order_relaxed);
}

bool Reader::decode(std::string &target)
{
    // The string is appended behind what the target holds already, because _names keeps several
    // names; first marks where this string starts.
    size_t first = target.size();
    unsigned char seen = 0;
    ++_at;
    while (true) {
        size_t run = _at;
        if (!plainRun(_at, seen)) return false;
        target.append(_text.data() + run, _at - run);
        if (atEnd()) return refuseHere(endsInside);
        char byte = _text[_at];
        if (byte == '"') break;
        // After a plain run, a byte that is neither a quote nor a backslash can only be a control
        // byte below 0x20.
        if (byte != '\\') return refuseHere(controlCharacter);
        if (!escape(target)) return false;
        // a string of escapes alone is looked at as often as a plain one
        if (stopDue(_at)) return refuseHere(stopped);
    }
    ++_at;
    // escapes always make UTF-8: only bytes of the text itself can be amiss
    std::string_view decoded(target.data() + first, target.size() - first);
    // Only this string's part of the target is replaced, so earlier names in _names stay as they
    // were.
    if ((seen & highBit) && !Toolbox::Utf8::valid(decoded)) {
        std::string repaired = Toolbox::Utf8::repaired(decoded);
        target.resize(first);
        target += repaired;
    }
    return true;
}

bool Reader::escape(std::string &target)
{
    // start is the backslash's offset, where a bad escape is reported.
    size_t start = _at++;
    if (atEnd()) return refuseHere(endsInside);
    char letter = _text[_at++];
    if (char byte = simpleEscapes[static_cast<unsigned char>(letter)]) {
        target += byte;
        return true;
    }
    if (letter != 'u') return refuse(badEscape, start);
    uint32_t code = 0;
    // refuse() keeps a refusal made first: a text that ends inside the digits
    if (!hex(code)) return refuse(badEscape, start);
    // A low surrogate with no high one before it becomes U+FFFD.
    if (code >= lowSurrogateFirst && code < surrogateEnd) {
        code = 0xFFFD;
    } else if (code >= highSurrogateFirst && code < lowSurrogateFirst) {
        // a pair makes one code point; a high half alone stands for U+FFFD,
        // and what follows it is read on its own
        uint32_t low = 0;
        std::string_view next = _text.substr(_at, 6);
        if (next.size() == 6 && next.starts_with("\\u") && hexValue(next.substr(2), low) && low >= lowSurrogateFirst &&
            low < surrogateEnd) {
            _at += 6;
            code = 0x10000 + ((code - highSurrogateFirst) << 10) + (low - lowSurrogateFirst);
        } else {
            code = 0xFFFD;
        }
    }
    appendUtf8(target, code);
    return true;
}

bool Reader::hex(uint32_t &code)
{
    std::string_view digits = _text.substr(_at, 4);
    // hexadecimal digits up to the end of the text: it ends too soon
    if (digits.size() < 4) return hexValue(digits, code) && refuse(endsInside, _text.size());
    if (!hexValue(digits, code)) return false;
    _at += 4;
    return true;
}

bool Reader::open(bool object)
{
    fjson_object *array = nullptr;
    // An object gets no library value until it closes; only an array is created now, so it can
    // take its elements as they come.
    if (!object && !(array = function::new_array())) return refuseHere(noMemory);
    // The frame marks where this container's members and names start, so close() can cut the
    // shared stacks back to them.
    _frames.push_back({array, _members.size(), _names.size(), 0, nullptr});
    ++_at;
    return true;
}

bool Reader::name()
{
    skipSpace();
    if (atEnd()) return refuseHere(endsInside);
    switch (_text[_at]) {
    case '"': break;
    case '\'': return refuseHere(singleQuote);
    case '/': return refuseHere(comment);
    // A closing brace where a name is due can only follow a comma, because value() closes an empty
    // object itself.
    case '}': return refuseHere(trailingComma);
    default: return refuseHere(nameNotString);
    }
    size_t start = _at;
    size_t offset = _names.size();
    if (!decode(_names)) return false;
    size_t length = _names.size() - offset;
    if (memchr(_names.data() + offset, 0, length) != nullptr) return refuse(nulInName, start);
    // The NUL lets close() pass _names.data() + name as a C string.
    _names += '\0';
    _members.push_back({offset, length, nullptr});
    remember();
    skipSpace();
    if (atEnd()) return refuseHere(endsInside);
    if (_text[_at] != ':') return refuseHere(noColon);
    ++_at;
    return true;
}

bool Reader::remember()
{
    Frame &frame = _frames.back();
    size_t added = _members.size() - 1;
    size_t earlier = added;
    // The code takes what insert returns as the member that holds this name, which is added itself
    // when the name is new.
    if (frame.index) {
        earlier = frame.index->insert(added);
    } else {
        for (size_t i = frame.firstMember; i < added; ++i) {
            if (nameOf(_members[i]) == nameOf(_members[added])) {
                earlier = i;
                break;
            }
        }
        size_t count = added + 1 - frame.firstMember;
        // For example, the eighth distinct name builds the index over all eight members; a
        // repeated name does not count toward it.
        if (earlier == added && count >= indexFrom) {
            frame.index = std::make_unique<Index>(NameHash{this}, NameEqual{this});
            for (size_t i = frame.firstMember; i <= added; ++i) frame.index->insert(i);
        }
    }
    // pending tells add() which member receives the next value.
    frame.pending = earlier;
    if (earlier == added) return true;
    // a name given again: its value goes to the first place of the name
    _names.resize(_members[added].name);
    _members.pop_back();
    return true;
}

bool Reader::add(fjson_object *value)
{
    Frame &frame = _frames.back();
    if (frame.array) {
        if (function::array_add(frame.array, value) == 0) return true;
        return refuseHere(noMemory);
    }
    Member &member = _members[frame.pending];
    // The value an earlier use of the name left is released, so the last value wins while the
    // member keeps its first place.
    function::put(member.value);
    member.value = value;
    return true;
}

bool Reader::next(bool &closed)
{
    skipSpace();
    if (atEnd()) return refuseHere(endsInside);
    char closing = _frames.back().array ? ']' : '}';
    char byte = _text[_at];
    if (byte == closing) {
        ++_at;
        closed = true;
        return true;
    }
    if (byte != ',') return refuseHere(byte == '/' ? comment : noSeparator);
    ++_at;
    closed = false;
    skipSpace();
    if (atEnd()) return refuseHere(endsInside);
    // A closing bracket right after a comma, as in "[1,]", is refused.
    if (_text[_at] == closing) return refuseHere(trailingComma);
    return _frames.back().array || name();
}

bool Reader::close(fjson_object *&result)
{
    Frame &frame = _frames.back();
    // The finished array passes to the result and its frame leaves the stack, so release() will
    // not put it.
    if (frame.array) {
        result = frame.array;
        _frames.pop_back();
        return true;
    }
    fjson_object *object = function::new_object();
    if (!object) return refuseHere(noMemory);
    // the names are unique: none is compared with the others again
    for (size_t i = frame.firstMember; i < _members.size(); ++i) {
        Member &member = _members[i];
        // Members go in in the order they were read. Clearing each pointer keeps release() from
        // putting a value the object now holds.
        function::object_add_new(object, _names.data() + member.name, member.value);
        member.value = nullptr;
    }
    // Cutting back to the frame's marks removes this object's members and names and leaves the
    // parent's, pending one included, as they were.
    _members.resize(frame.firstMember);
    _names.resize(frame.names);
    _frames.pop_back();
    result = object;
    return true;
}

}
