/*
 * Reads a double-quoted string at the start of a text in three ways: unescape copies its content
 * into a target, measure only finds where it ends without copying or throwing, and literal tells
 * whether the text between the quotes already is the content. The OrdinaryBytes table, filled at
 * compile time, lets unescape append whole runs of plain bytes in one call instead of a byte at a
 * time.
 */
#include "mime/fields/quoted_string.h"

#include <cctype>
#include <stdexcept>

namespace Zorvane::Mime {

namespace {

/** the bytes a quoted string keeps as they are: no quote, backslash or white space (C locale), no line end */
struct OrdinaryBytes
{
    bool ordinary[256] = {};
    constexpr OrdinaryBytes()
    {
        // Bytes of 0x80 and above count as ordinary here, so the run loop below must mark eightbit
        // itself as it passes them.
        for (int c = 0; c < 256; ++c) ordinary[c] = c != '"' && c != '\\' && !(c == ' ' || (c >= '\t' && c <= '\r'));
    }
};
constexpr OrdinaryBytes ordinaryBytes;

}

QuotedString::QuotedString(const char *text, size_t length) { _size = unescape(text, length, _value, _eightbit); }

size_t QuotedString::unescape(const char *text, size_t length, std::string &target, bool &eightbit)
{
    // Without an opening quote nothing is appended and 0 comes back, which callers read as no
    // quoted string.
    if (length == 0 || text[0] != '"') return 0;
    for (size_t i = 1; i < length; ++i) {
        // a run of ordinary bytes is kept at once, not a byte at a time
        size_t end = i;
        while (end < length && ordinaryBytes.ordinary[static_cast<unsigned char>(text[end])]) {
            if (static_cast<unsigned char>(text[end]) >= 0x80) eightbit = true;
            ++end;
        }
        target.append(text + i, end - i);
        // A run that reaches the end of the text leaves the loop with no closing quote, so the
        // throw below follows; what was appended to target so far stays there.
        if (end == length) break;
        i = end;
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The count includes both quotes: for the text "ab" followed by more, 4 comes back.
        if (c == '"') return i + 1;
        if (c == '\\') {
            if (i + 1 == length)
                throw std::runtime_error("invalid quoted string (escaped character missing after backslash)");
            ++i;
            if (static_cast<unsigned char>(text[i]) >= 0x80) eightbit = true;
            target.push_back(text[i]);
        } else if (c != '\r' && c != '\n') {
            // other white space is one space
            target.push_back(' ');
        }
    }
    throw std::runtime_error("unfinished quoted string");
}

bool QuotedString::literal(const char *text, size_t size)
{
    // Only the bytes between the two quotes are checked, so size must come from measure; a
    // backslash or white space other than a plain space means unescape would change the content.
    for (size_t i = 1; i + 1 < size; ++i) {
        const char c = text[i];
        if (c == '\\' || (c != ' ' && c >= '\t' && c <= '\r')) return false;
    }
    return true;
}

size_t QuotedString::measure(const char *text, size_t length, const char *&fault)
{
    if (length == 0 || text[0] != '"') return 0;
    for (size_t i = 1; i < length; ++i) {
        if (text[i] == '"') return i + 1;
        // An escaped byte is skipped whole, so the text "a\"b" measures 6, not 4.
        if (text[i] != '\\') continue;
        if (i + 1 == length) {
            fault = "invalid quoted string (escaped character missing after backslash)";
            return 0;
        }
        ++i;
    }
    fault = "unfinished quoted string";
    return 0;
}

}
