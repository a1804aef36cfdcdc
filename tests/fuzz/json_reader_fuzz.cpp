// Feeds arbitrary text to the JSON reader and to libfastjson's own parser.
// A text the reader takes must be one libfastjson takes too, and read to
// the same value, written the same: the reader is stricter, never
// different. Left out of the comparison are what the reader keeps on
// purpose where libfastjson does not: integers beyond 64 bits (libfastjson
// clamps them), NULs in strings (its writer cuts them), bytes that are not
// UTF-8 (given to libfastjson as the reader reads them), nesting near
// libfastjson's own limit, escaped pairs libfastjson decodes wrongly, and
// the integer -0 (libfastjson makes it 0; the reader keeps its sign).
// A refusal always has a reason inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <libfastjson/json.h>

#include "json/reader.h"
#include "json/value.h"
#include "toolbox/utf8.h"

using Zorvane::JSON::Reader;
using Zorvane::JSON::Value;

namespace {

// levels libfastjson reads for sure
constexpr size_t libraryDepth = 30;

// a run of digits at least this long may not fit in 64 bits
constexpr size_t longDigits = 19;

void check(bool condition)
{
    if (!condition) std::abort();
}

// libfastjson turns every escaped pair whose code point has its low 16
// bits in D800-DFFF (U+1D800-U+1DFFF and its likes in each plane) into
// U+FFFD, as if it were a lone surrogate; the reader keeps the character.
// Those high halves read D, one of 8-B, one of 3, 7, B, F, then 6 or 7.
bool misreadPair(std::string_view text)
{
    auto isOneOf = [](char byte, std::string_view set) { return set.find(byte) != std::string_view::npos; };
    for (size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
        std::string_view half = text.substr(at + 2, 4);
        if (half.size() == 4 && isOneOf(half[0], "dD") && isOneOf(half[1], "89abAB") && isOneOf(half[2], "37bfBF") &&
            isOneOf(half[3], "67"))
            return true;
    }
    return false;
}

// an integer negative zero: "-0" not followed by a fraction or an exponent
bool negativeZero(std::string_view text)
{
    for (size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
        char next = at + 2 < text.size() ? text[at + 2] : '\0';
        if (next != '.' && next != 'e' && next != 'E') return true;
    }
    return false;
}

bool comparable(std::string_view text)
{
    if (text.find("\\u0000") != std::string_view::npos || misreadPair(text) || negativeZero(text)) return false;
    size_t depth = 0, run = 0;
    for (char byte : text) {
        if (byte == '[' || byte == '{') ++depth;
        run = byte >= '0' && byte <= '9' ? run + 1 : 0;
        if (depth > libraryDepth || run >= longDigits) return false;
    }
    return true;
}

Value libraryValue(const std::string &text)
{
    fjson_tokener *tokener = fjson_tokener_new();
    fjson_object *object = fjson_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
    if (fjson_tokener_get_error(tokener) == fjson_tokener_continue) object = fjson_tokener_parse_ex(tokener, " ", 1);
    if (fjson_tokener_get_error(tokener) != fjson_tokener_success) {
        fjson_object_put(object);
        object = nullptr;
    }
    fjson_tokener_free(tokener);
    return Value::adopt(object);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    Reader reader(text);
    Value ours = Value::adopt(reader.read());
    if (reader.refusal()) {
        check(ours.isNull() && reader.refusal().offset <= size);
        return 0;
    }
    check(reader.end() <= size);
    // only the value read is compared: what follows it is not looked at
    std::string read(text.substr(0, reader.end()));
    if (!comparable(read)) return 0;
    Value theirs = libraryValue(Zorvane::Toolbox::Utf8::repaired(read));
    check(ours.isNull() == theirs.isNull());
    check(ours.equals(theirs));
    check(ours.json() == theirs.json());
    return 0;
}
