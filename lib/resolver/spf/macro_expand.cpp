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
    size_t position = 3;
    if (digit(text[position])) {
        // a number beyond any name's label count keeps every label: clamped, never wrapped
        constexpr size_t most = std::numeric_limits<size_t>::max() / 10 - 1;
        while (digit(text[position])) _keep = std::min(_keep * 10 + size_t(text[position++] - '0'), most);
        if (_keep == 0) throw std::runtime_error("macro digit 0 is not allowed");
    }
    if (text[position] == 'r' || text[position] == 'R') _reverse = true, ++position;
    while (delimiterCharacters.find(text[position]) != std::string_view::npos) _delimiters.push_back(text[position++]);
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

std::string Expand::transform(std::string_view value) const
{
    if (_escape) return escaped();
    if (_keep == 0 && !_reverse && _delimiters.empty()) return _upper ? urlEscape(value) : std::string(value);
    std::string_view delimiters = _delimiters.empty() ? std::string_view(".") : std::string_view(_delimiters);
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t index = 0; index < value.size(); ++index) {
        if (delimiters.find(value[index]) == std::string_view::npos) continue;
        parts.push_back(value.substr(start, index - start));
        start = index + 1;
    }
    parts.push_back(value.substr(start));
    if (_reverse) std::reverse(parts.begin(), parts.end());
    size_t first = _keep != 0 && _keep < parts.size() ? parts.size() - _keep : 0;
    std::string result;
    for (size_t index = first; index < parts.size(); ++index) {
        if (index > first) result.push_back('.');
        result.append(parts[index]);
    }
    while (!result.empty() && result.back() == '.') result.pop_back();
    return _upper ? urlEscape(result) : result;
}

}
