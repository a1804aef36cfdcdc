#include "json/parse_input.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Zorvane::JSON {

namespace {

// the length of a run of digits from which an integer may not fit in 64
// bits (the largest, 9223372036854775807, has 19 digits)
constexpr size_t longDigits = 19;

// a NUL in a JSON string ("\U0000" is no escape to libfastjson)
constexpr std::string_view nulEscape = "\\u0000";

// opens the marked string of an integer: a byte that no UTF-8 text holds
constexpr char mark = '\xFF';

// the bytes of a number to libfastjson: it reads a run of them as one
constexpr std::string_view numberBytes = "0123456789.+-eE";

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

bool isLetter(char byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

// whether the text holds a run of digits long enough for an integer that
// may not fit: every such run covers one of the bytes looked at, one in
// each longDigits, so most bytes are not looked at at all
bool holdsLongDigits(std::string_view text)
{
    for (size_t at = longDigits - 1; at < text.size(); at += longDigits) {
        if (!isDigit(text[at])) continue;
        size_t begin = at;
        size_t end = at + 1;
        while (begin > 0 && isDigit(text[begin - 1])) --begin;
        while (end < text.size() && isDigit(text[end])) ++end;
        if (end - begin >= longDigits) return true;
    }
    return false;
}

// whether the text may hold an integer that does not fit or a NUL in a name
bool worthScanning(std::string_view text)
{
    return holdsLongDigits(text) || text.find(nulEscape) != std::string_view::npos;
}

// the digits of an integer that does not fit in 64 bits, without leading
// zeros (as libfastjson writes the integers that fit); empty for a run of
// number bytes that is no such integer
std::string outOfRange(std::string_view run)
{
    bool negative = run.front() == '-';
    std::string_view digits = run.substr(negative ? 1 : 0);
    if (digits.empty()) return {};
    for (char byte : digits) {
        if (!isDigit(byte)) return {};
    }
    int64_t number = 0;
    if (std::from_chars(run.data(), run.data() + run.size(), number).ec != std::errc::result_out_of_range) return {};
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    return (negative ? "-" : "") + std::string(digits);
}

/**
 *  One pass over the text as libfastjson reads it: strings in double or
 *  single quotes, comments, brackets, and where a member name or a value is
 *  due. Only a number where a value is due is marked (a number where a name
 *  is due stays the error it is), and only a string where a name is due is
 *  a name. Stops after the first whole value: libfastjson reads no further.
 */
class Scanner
{
private:
    enum class Due { Value, Name, Other };

    std::string_view _text;
    std::string &_marked;
    std::vector<std::string> &_integers;
    // the open containers, true for an object
    std::vector<bool> _objects;
    Due _due = Due::Value;
    size_t _position = 0;
    // the text up to here is in _marked
    size_t _copied = 0;
    bool _done = false;

    void ended()
    {
        if (_objects.empty()) _done = true;
        else _due = Due::Other;
    }

    // false when the name holds a NUL
    bool string()
    {
        char quote = _text[_position];
        bool nul = false;
        size_t i = _position + 1;
        while (i < _text.size() && _text[i] != quote) {
            if (_text[i] != '\\') {
                ++i;
                continue;
            }
            if (_text.compare(i, nulEscape.size(), nulEscape) == 0) nul = true;
            i += 2;
        }
        _position = std::min(i + 1, _text.size());
        if (_due == Due::Name) {
            _due = Due::Other;
            return !nul;
        }
        ended();
        return true;
    }

    void comment()
    {
        std::string_view rest = _text.substr(_position);
        if (rest.starts_with("//")) {
            size_t end = rest.find('\n', 2);
            _position = end == std::string_view::npos ? _text.size() : _position + end + 1;
            return;
        }
        // a slash that opens no comment is an error libfastjson reports
        if (!rest.starts_with("/*")) {
            ++_position;
            return;
        }
        // libfastjson takes the byte after a star whole: a star there is no
        // start of "*/" ("/***/" goes on), so neither is it here
        size_t at = 2;
        while (true) {
            size_t star = rest.find('*', at);
            if (star == std::string_view::npos || star + 1 >= rest.size()) {
                _position = _text.size();
                return;
            }
            if (rest[star + 1] == '/') {
                _position += star + 2;
                return;
            }
            at = star + 2;
        }
    }

    void number()
    {
        size_t end = _text.find_first_not_of(numberBytes, _position);
        if (end == std::string_view::npos) end = _text.size();
        std::string digits = _due == Due::Value ? outOfRange(_text.substr(_position, end - _position)) : std::string();
        if (!digits.empty()) {
            _marked.append(_text.substr(_copied, _position - _copied));
            _marked += '"';
            _marked += mark;
            _marked += std::to_string(_integers.size());
            _marked += '"';
            _integers.push_back(std::move(digits));
            _copied = end;
        }
        _position = end;
        ended();
    }

    void word()
    {
        while (_position < _text.size() && (isLetter(_text[_position]) || isDigit(_text[_position]))) ++_position;
        ended();
    }

    void open(bool object)
    {
        _objects.push_back(object);
        _due = object ? Due::Name : Due::Value;
        ++_position;
    }

    void close()
    {
        ++_position;
        // a closing bracket with nothing open is an error libfastjson reports
        if (_objects.empty()) {
            _done = true;
            return;
        }
        _objects.pop_back();
        ended();
    }

    void punctuation(char byte)
    {
        ++_position;
        if (byte == ':') _due = Due::Value;
        else if (byte == ',' && !_objects.empty()) _due = _objects.back() ? Due::Name : Due::Value;
    }

    // false when the text is refused
    bool step()
    {
        char byte = _text[_position];
        switch (byte) {
        case '"':
        case '\'': return string();
        case '/': comment(); return true;
        case '{':
        case '[': open(byte == '{'); return true;
        case '}':
        case ']': close(); return true;
        default: break;
        }
        if (byte == '-' || isDigit(byte)) number();
        else if (isLetter(byte)) word();
        else punctuation(byte);
        return true;
    }

public:
    Scanner(std::string_view text, std::string &marked, std::vector<std::string> &integers)
        : _text(text), _marked(marked), _integers(integers)
    {}

    // the reason the text is refused, or null
    const char *run()
    {
        while (!_done && _position < _text.size()) {
            if (!step()) return ParseInput::nulInName;
        }
        if (!_integers.empty()) _marked.append(_text.substr(_copied));
        return nullptr;
    }
};

}

ParseInput::ParseInput(std::string_view text) : _text(text)
{
    if (worthScanning(text)) _refusal = Scanner(text, _marked, _integers).run();
}

fjson_object *ParseInput::integer(fjson_object *value) const
{
    if (function::get_type(value) != fjson_type_string) return nullptr;
    const char *text = function::get_string(value);
    size_t size = function::get_string_len(value);
    if (size < 2 || text[0] != mark) return nullptr;
    size_t index = 0;
    auto result = std::from_chars(text + 1, text + size, index);
    if (result.ptr != text + size || index >= _integers.size()) return nullptr;
    const std::string &digits = _integers[index];
    return function::new_double_s(std::strtod(digits.c_str(), nullptr), digits.c_str());
}

void ParseInput::restoreInside(fjson_object *container) const
{
    // a document fresh from libfastjson shares nothing, and its depth is
    // bounded by libfastjson's
    if (function::get_type(container) == fjson_type_array) {
        size_t length = function::array_length(container);
        for (size_t i = 0; i < length; ++i) {
            fjson_object *element = function::array_get_idx(container, static_cast<int>(i));
            if (fjson_object *number = integer(element))
                function::array_put_idx(container, static_cast<int>(i), number);
            else restoreInside(element);
        }
        return;
    }
    if (function::get_type(container) != fjson_type_object) return;
    // replaced once the iteration is over
    std::vector<std::pair<std::string, fjson_object *>> numbers;
    auto iterator = function::iter_begin(container);
    auto end = function::iter_end(container);
    for (; !function::iter_equal(&iterator, &end); function::iter_next(&iterator)) {
        fjson_object *member = function::iter_peek_value(&iterator);
        if (fjson_object *number = integer(member)) numbers.emplace_back(function::iter_peek_name(&iterator), number);
        else restoreInside(member);
    }
    for (auto &[name, number] : numbers) function::object_add(container, name.c_str(), number);
}

fjson_object *ParseInput::restore(fjson_object *value) const
{
    if (_integers.empty() || !value) return value;
    if (fjson_object *number = integer(value)) {
        function::put(value);
        return number;
    }
    restoreInside(value);
    return value;
}

}
