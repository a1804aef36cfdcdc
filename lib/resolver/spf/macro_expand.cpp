/*
 * Parses one SPF macro into its letter and transformers, then applies them to the letter's value.
 * transform splits the value at the delimiters, keeps the rightmost parts (reversed first when
 * asked), joins them with dots and URL-escapes them for an upper-case letter, reading only as much
 * of the value as the requested length needs.
 */
#include "resolver/spf/macro_expand.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace Zorvane::Dns::Spf2::Macro {

namespace {

constexpr std::string_view delimiterCharacters = ".-+,/_=";
constexpr std::string_view letters = "slodiphv";
constexpr std::string_view explanationLetters = "slodiphcrtv";

bool digit(char c) { return c >= '0' && c <= '9'; }

/** the unreserved characters of URIs stay, every other byte becomes %XX */
std::string urlEscape(std::string_view value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(value.size());
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            result.push_back(c);
            continue;
        }
        // Other bytes become a percent sign and two upper-case hex digits, so '/' becomes "%2F".
        result.push_back('%');
        result.push_back(hex[byte >> 4]);
        result.push_back(hex[byte & 0x0f]);
    }
    return result;
}

}

Expand::Expand(std::string_view text, bool explanation)
{
    if (text.size() >= 2 && text[0] == '%' && (text[1] == '%' || text[1] == '_' || text[1] == '-')) {
        _escape = true;
        _letter = text[1];
        _size = 2;
        return;
    }
    if (text.size() < 2 || text[0] != '%' || text[1] != '{')
        throw std::runtime_error("invalid opening bracket for macro");
    size_t close = text.find('}', 2);
    if (close == std::string_view::npos) throw std::runtime_error("macro closing bracket missing");
    _size = close + 1;
    if (close == 2) throw std::runtime_error("macro letter missing");
    char letter = text[2];
    _upper = letter >= 'A' && letter <= 'Z';
    _letter = _upper ? char(letter - 'A' + 'a') : letter;
    if ((explanation ? explanationLetters : letters).find(_letter) == std::string_view::npos)
        throw std::runtime_error("unrecognized macro");
    // Each loop below stops at the '}' at close, since it is not a digit, not 'r' and not a
    // delimiter, so no read goes past the macro.
    size_t position = 3;
    if (digit(text[position])) {
        // a number beyond any name's label count keeps every label: clamped, never wrapped
        constexpr size_t most = std::numeric_limits<size_t>::max() / 10 - 1;
        while (digit(text[position])) _keep = std::min(_keep * 10 + size_t(text[position++] - '0'), most);
        // Only digits that are all zeros, such as "0" or "00", reach this with _keep at 0; "01"
        // keeps one part.
        if (_keep == 0) throw std::runtime_error("macro digit 0 is not allowed");
    }
    if (text[position] == 'r' || text[position] == 'R') _reverse = true, ++position;
    while (delimiterCharacters.find(text[position]) != std::string_view::npos) _delimiters.push_back(text[position++]);
    // Any other character before the brace, as in "%{d2x}", is refused.
    if (position != close) throw std::runtime_error("invalid macro expand");
}

const char *Expand::escaped() const
{
    switch (_letter) {
    case '_': return " ";
    case '-': return "%20";
    default: return "%";
    }
}

std::string Expand::transform(std::string_view value) const { return transform(value, std::string::npos); }

std::string Expand::transform(std::string_view value, size_t most) const
{
    if (_escape) return escaped();
    // With no transformers the value is only cut to its last most characters; the URL escape comes
    // after the cut, so the result may be longer than most.
    if (_keep == 0 && !_reverse && _delimiters.empty()) {
        value.remove_prefix(value.size() - std::min(value.size(), most));
        return _upper ? urlEscape(value) : std::string(value);
    }
    // Every delimiter found in the value becomes a dot in the result, whichever delimiter it was.
    std::string_view delimiters = _delimiters.empty() ? std::string_view(".") : std::string_view(_delimiters);
    auto delimiter = [delimiters](char c) { return delimiters.find(c) != std::string_view::npos; };
    // the result from its end backwards, its closing dots left out; only the
    // parts that reach into its last most characters are read
    std::string backwards;
    auto put = [&backwards](char c) {
        if (!backwards.empty() || c != '.') backwards.push_back(c);
    };
    size_t taken = 0;
    if (!_reverse) {
        // the last part ends the result: the value read from its end
        for (size_t index = value.size(); index-- > 0 && backwards.size() < most;) {
            if (!delimiter(value[index])) {
                put(value[index]);
            } else if (++taken == _keep) {
                break;
            } else {
                put('.');
            }
        }
    } else {
        // the parts in reverse: the first part ends the result
        for (size_t start = 0; start <= value.size() && backwards.size() < most;) {
            size_t end = start;
            while (end < value.size() && !delimiter(value[end])) ++end;
            for (size_t index = end; index-- > start && backwards.size() < most;) put(value[index]);
            if (end == value.size() || ++taken == _keep) break;
            put('.');
            start = end + 1;
        }
    }
    std::reverse(backwards.begin(), backwards.end());
    return _upper ? urlEscape(backwards) : backwards;
}

}
