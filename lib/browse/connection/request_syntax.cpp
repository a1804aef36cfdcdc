/*
 * Checks the pieces of a request head byte by byte against the HTTP/1.1 grammar, and escapes
 * non-ASCII bytes of a target. token, target and value each accept or refuse a span. line splits a
 * field line at its first colon, applies token to the name and value to the rest, and names the
 * first check that failed. The token test reads a table built at compile time.
 */
#include "browse/connection/request_syntax.h"

#include <array>
#include <cstring>

namespace Zorvane::Browse::RequestSyntax {

namespace {

constexpr char tokenSpecials[] = "!#$%&'*+-.^_`|~";
constexpr unsigned char deleteCharacter = 0x7F;
constexpr unsigned char space = 0x20;

/** the token characters of HTTP: letters, digits and the specials */
constexpr std::array<bool, 256> tokenTable()
{
    // Every entry not set below stays false, so control bytes, bytes of 0x80 and above, space and
    // separators such as ":" are refused.
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (const char *p = tokenSpecials; *p; ++p) table[static_cast<unsigned char>(*p)] = true;
    return table;
}

constexpr std::array<bool, 256> tokenCharacters = tokenTable();

static_assert(tokenCharacters['G'] && tokenCharacters['~'] && !tokenCharacters[' '] && !tokenCharacters[':'] &&
              !tokenCharacters['\r'] && !tokenCharacters[0x80]);

}

bool token(const char *data, size_t size)
{
    // An empty method or field name is no token.
    if (size == 0) return false;
    for (size_t i = 0; i < size; ++i)
        if (!tokenCharacters[static_cast<unsigned char>(data[i])]) return false;
    return true;
}

bool target(const char *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        // Bytes of 0x80 and above pass here; appendTarget escapes them afterwards.
        if (c <= space || c == deleteCharacter) return false;
    }
    return true;
}

void appendTarget(std::string &output, const char *data, size_t size)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    constexpr unsigned char firstNonAscii = 0x80;
    constexpr unsigned nibble = 4, lowNibble = 0x0F;
    for (size_t i = 0; i < size; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c < firstNonAscii) {
            output.push_back(char(c));
            continue;
        }
        output.push_back('%');
        // High nibble first, then low: byte 0xC3 becomes "%C3".
        output.push_back(hex[c >> nibble]);
        output.push_back(hex[c & lowNibble]);
    }
}

bool value(const char *data, size_t size)
{
    // Tabs and other control bytes pass; only the three bytes that could end a line or a C string
    // are refused.
    for (size_t i = 0; i < size; ++i)
        if (data[i] == '\r' || data[i] == '\n' || data[i] == '\0') return false;
    return true;
}

const char *line(const char *data, size_t size)
{
    auto *colon = static_cast<const char *>(memchr(data, ':', size));
    // The name is everything before the first colon, so a space before the colon makes the token
    // check fail.
    if (colon == nullptr) return "header line without colon";
    if (!token(data, size_t(colon - data))) return "invalid header name";
    // The value is the rest after the colon, its leading space included; an empty value passes.
    if (!value(colon + 1, size - size_t(colon - data) - 1)) return "invalid header value";
    return nullptr;
}

}
