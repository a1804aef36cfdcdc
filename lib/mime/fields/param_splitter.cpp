/*
 * Serializes one name=value pair. write picks the mode, sums the width of each byte to decide on
 * splitting, then runs start, process and finish on one splitter. process counts columns byte by
 * byte, and when a byte would pass the limit it closes the section and writes a new header;
 * extended bytes go through the Rfc2231 filter.
 */
#include "mime/fields/param_splitter.h"

#include <string>

namespace Zorvane::Mime {

namespace {

// CRLF then a space: a folded line that continues the same header.
constexpr char fold[] = "\r\n ";
constexpr size_t foldSize = sizeof(fold) - 1;
constexpr char utf8[] = "utf-8''";
constexpr size_t utf8Size = sizeof(utf8) - 1;
// An escaped byte becomes a percent sign and two hex digits.
constexpr size_t escapeSize = 3;
// what the fixed parts of a section header take besides the name and "="
constexpr long quotes = 2;
// The asterisk of an extended key and the seven bytes of utf-8''.
constexpr long extendedHeader = 8;

}

ParamSplitter::Mode ParamSplitter::mode(const Formatting &formatting)
{
    // A value with any non-ASCII byte goes out extended.
    if (!formatting.ascii()) return Mode::extended;
    return formatting.param() ? Mode::token : Mode::quoted;
}

size_t ParamSplitter::width(Mode mode, char c)
{
    switch (mode) {
    case Mode::quoted: return c == '\\' || c == '"' ? 2 : 1;
    case Mode::extended: {
        // every byte the encoder escapes, control characters included
        static const ::Zorvane::Filter::Rfc2231 encoder(nullptr);
        // This encoder has no next element; it is only asked which bytes pass unescaped.
        return encoder.allowed(c) ? 1 : escapeSize;
    }
    default: return 1;
    }
}

size_t ParamSplitter::write(Result *next, const char *name, size_t nameLength, const char *value, size_t valueLength,
                            size_t limit, bool persistent)
{
    Formatting formatting(value, valueLength);
    auto mode = ParamSplitter::mode(formatting);
    // The 1 is the equals sign. For example, limit 76 with name filename (8) and a quoted value
    // leaves 76 - 8 - 1 - 2 = 65 columns, so a value of 66 plain bytes or more is split.
    long available = static_cast<long>(limit) - static_cast<long>(nameLength) - 1;
    if (mode == Mode::quoted) available -= quotes;
    if (mode == Mode::extended) available -= extendedHeader;
    long width = 0;
    for (size_t i = 0; i < valueLength; ++i) width += static_cast<long>(ParamSplitter::width(mode, value[i]));
    ParamSplitter splitter(next, name, nameLength, formatting, limit, width > available, persistent);
    size_t count = splitter.start();
    count += splitter.process(value, valueLength, persistent);
    return count + splitter.finish();
}

ParamSplitter::ParamSplitter(Result *next, const char *name, size_t nameLength, const Formatting &formatting,
                             size_t limit, bool split, bool persistent)
    : Filter(next), _name(name), _nameLength(nameLength), _formatting(formatting), _mode(mode(formatting)),
      _limit(limit), _split(split), _persistent(persistent), _rfc2231(next)
{}

ParamSplitter::~ParamSplitter()
{
    try {
        finish();
    } catch (...) {
        // a destructor cannot report; the quote is lost
    }
}

size_t ParamSplitter::header()
{
    size_t count = _next->append(_name, _nameLength, _persistent);
    _column = _nameLength + 1;
    if (_split) {
        std::string number = std::to_string(_section);
        count += _next->append("*", 1, true);
        // The number lives in a local string, so unlike the literals it is not passed as
        // persistent.
        count += _next->append(number.data(), number.size(), false);
        _column += 1 + number.size();
    }
    if (_mode == Mode::extended) {
        count += _next->append("*", 1, true);
        _column += 1;
    }
    count += _next->append("=", 1, true);
    if (_mode == Mode::quoted) {
        count += _next->append("\"", 1, true);
        // the closing quote counts too
        _column += 2;
    }
    // Only the first section names the charset; later sections continue its bytes.
    if (_mode == Mode::extended && _section == 0) {
        count += _next->append(utf8, utf8Size, true);
        _column += utf8Size;
    }
    return count;
}

size_t ParamSplitter::start()
{
    size_t count = _split ? _next->append(fold, foldSize, true) : 0;
    return count + header();
}

size_t ParamSplitter::finish()
{
    // The guard keeps write's call and the destructor's call from closing the quote twice.
    if (_finished) return 0;
    _finished = true;
    return _mode == Mode::quoted ? _next->append("\"", 1, true) : 0;
}

size_t ParamSplitter::run(const char *data, size_t size, bool persistent)
{
    if (size == 0) return 0;
    if (_mode == Mode::extended) return _rfc2231.process(data, size, persistent);
    return _next->append(data, size, persistent);
}

size_t ParamSplitter::process(const char *data, size_t size, bool persistent)
{
    size_t count = 0;
    const char *start = data;
    for (const char *p = data, *end = data + size; p < end; ++p) {
        // The width includes any escape and is counted before the break test, so a backslash and
        // the byte it escapes, or a whole percent escape, stay in one section.
        _column += width(_mode, *p);
        if (_column > _limit) {
            count += run(start, p - start, persistent);
            start = p;
            if (_mode == Mode::quoted) count += _next->append("\"", 1, true);
            // sections are parameters of their own: without the separator a
            // reader sees only the first one
            if (_split) count += _next->append(";", 1, true);
            if (_split) count += _next->append(fold, foldSize, true);
            _section++;
            // the byte that caused the break is not counted
            count += header();
        }
        // The bytes before this one go out unchanged, then the backslash is written, and the byte
        // itself starts the next run.
        if (_mode == Mode::quoted && (*p == '\\' || *p == '"')) {
            count += run(start, p - start, persistent);
            start = p;
            count += _next->append("\\", 1, false);
        }
    }
    return count + run(start, data + size - start, persistent);
}

}
