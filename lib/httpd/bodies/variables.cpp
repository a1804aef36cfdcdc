/*
 * Decodes URL-encoded form text into a name-ordered map. parse splits on "&", add splits each
 * piece at its first "=", and decode turns "+" into a space and "%" with two characters into one
 * byte.
 */
#include "httpd/bodies/variables.h"

#include <cctype>

namespace Zorvane::Httpd {

namespace {

// a digit has its value, any other character its lower-case form less 87
// ("a" to "f" give 10 to 15)
int value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 87;
}

constexpr size_t escapeSize = 3;

}

std::string Variables::decode(const char *text, size_t size)
{
    std::string result;
    result.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == '+') {
            result.push_back(' ');
        } else if (text[i] == '%') {
            // Example: "a%4" stops at i=1, since only two characters remain there, and yields "a".
            if (size - i < escapeSize) break;
            result.push_back(
                static_cast<char>(static_cast<unsigned char>(value(text[i + 1]) * 16 + value(text[i + 2]))));
            i += escapeSize - 1;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

void Variables::add(const char *name, size_t namesize, const char *value, size_t valuesize)
{
    // try_emplace leaves an existing name untouched, so "x=1&x=2" keeps 1.
    _values.try_emplace(decode(name, namesize), decode(value, valuesize));
}

void Variables::add(const char *text, size_t size)
{
    const std::string_view piece(text, size);
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) return;
    // Only the first "=" splits: "a=b=c" gives name "a" and value "b=c".
    add(text, equals, text + equals + 1, size - equals - 1);
}

void Variables::parse(const char *text, size_t size)
{
    std::string_view rest(text, size);
    while (true) {
        const auto ampersand = rest.find('&');
        // substr with npos takes the rest, so the last piece is added too, even an empty one.
        const auto piece = rest.substr(0, ampersand);
        add(piece.data(), piece.size());
        if (ampersand == std::string_view::npos) return;
        rest.remove_prefix(ampersand + 1);
    }
}

const std::string *Variables::get(const std::string &name) const
{
    const auto found = _values.find(name);
    return found == _values.end() ? nullptr : &found->second;
}

}
