#include "json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace Zorvane::JSON {

namespace {

// libfastjson's flag for the plain text form, in which it writes a number
constexpr int plainForm = FJSON_TO_STRING_PLAIN;

// bytes collected while libfastjson writes one number
constexpr size_t numberBuffer = 64;

// for each byte in a string, the letter written after a backslash in its
// place, 'u' for \u00XX, or 0 for a byte written as it is: the escapes
// libfastjson writes, so texts without NUL stay as they were
constexpr std::array<char, 256> escapes = [] {
    std::array<char, 256> table{};
    for (size_t byte = 0; byte < 0x20; ++byte) table[byte] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    return table;
}();

constexpr char hexDigits[] = "0123456789abcdef";

// bytes of a string written between two looks at the stop flag
constexpr size_t stopStride = size_t(1) << 16;

}

void Writer::flush()
{
    if (_used) _written += _processor.write(_buffer, _used);
    _used = 0;
}

void Writer::putLong(const char *text, size_t size)
{
    flush();
    // a piece larger than the buffer goes on as it is
    if (size > _capacity) {
        _written += _processor.write(text, size);
        return;
    }
    memcpy(_buffer + _used, text, size);
    _used += size;
}

void Writer::putFull(char byte)
{
    flush();
    // no buffer at all: byte by byte
    if (_capacity == 0) {
        _written += _processor.write(&byte, 1);
        return;
    }
    _buffer[_used++] = byte;
}

void Writer::string(const char *text, size_t size)
{
    put('"');
    size_t start = 0;
    // a string of a hundred megabytes looks at the stop flag as it goes
    for (size_t stride = 0; stride < size; stride += stopStride) {
        checkStop();
        const size_t strideEnd = std::min(size, stride + stopStride);
        for (size_t i = stride; i < strideEnd; ++i) {
            char escape = escapes[static_cast<unsigned char>(text[i])];
            if (!escape) continue;
            put(text + start, i - start);
            start = i + 1;
            put('\\');
            put(escape);
            if (escape != 'u') continue;
            auto byte = static_cast<unsigned char>(text[i]);
            const char digits[] = {'0', '0', hexDigits[byte >> 4], hexDigits[byte & 0xF]};
            put(digits, sizeof(digits));
        }
    }
    put(text + start, size - start);
    put('"');
}

size_t Writer::collect(void *opaque, const char *text, size_t size)
{
    static_cast<Writer *>(opaque)->put(text, size);
    return size;
}

// a double keeps the text it was parsed from: libfastjson writes it
void Writer::number(fjson_object *object)
{
    char buffer[numberBuffer];
    function::dump_buffered(object, plainForm, buffer, sizeof(buffer), collect, this);
}

void Writer::integer(int64_t number)
{
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof(digits), number);
    put(digits, static_cast<size_t>(result.ptr - digits));
}

void Writer::elements(fjson_object *array)
{
    size_t length = function::array_length(array);
    open('[', length == 0);
    for (size_t i = 0; i < length; ++i) {
        checkStop();
        separate(i == 0);
        value(function::array_get_idx(array, static_cast<int>(i)));
    }
    close(']', length == 0);
}

void Writer::members(fjson_object *object)
{
    auto iterator = function::iter_begin(object);
    auto end = function::iter_end(object);
    bool empty = function::iter_equal(&iterator, &end);
    open('{', empty);
    for (bool first = true; !function::iter_equal(&iterator, &end); function::iter_next(&iterator)) {
        checkStop();
        separate(first);
        first = false;
        const char *name = function::iter_peek_name(&iterator);
        string(name, strlen(name));
        put(':');
        if (_spaced) put(' ');
        value(function::iter_peek_value(&iterator));
    }
    close('}', empty);
}

void Writer::open(char bracket, bool empty)
{
    put(bracket);
    if (_spaced && empty) put(' ');
}

void Writer::separate(bool first)
{
    if (!first) put(',');
    if (_spaced) put(' ');
}

void Writer::close(char bracket, bool empty)
{
    if (_spaced && !empty) put(' ');
    put(bracket);
}

void Writer::write(fjson_object *object)
{
    switch (function::get_type(object)) {
    case fjson_type_null: literal("null"); return;
    case fjson_type_boolean: literal(function::get_boolean(object) ? "true" : "false"); return;
    case fjson_type_int: integer(function::get_int64(object)); return;
    case fjson_type_double: number(object); return;
    case fjson_type_string: string(function::get_string(object), function::get_string_len(object)); return;
    case fjson_type_array: elements(object); return;
    case fjson_type_object: members(object); return;
    }
}

size_t Writer::finish()
{
    flush();
    return _written;
}

}
