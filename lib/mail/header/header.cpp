/*
 * Reads a raw header block into a compact index of fields that point into the caller's text, then
 * looks fields up, edits them and writes the block back. The constructor reserves the index once
 * from a pre-count. read splits fields until the empty line, recording in _consumed how far the
 * block went and, for a CRLF ending, where that ending lies. place packs each field as an offset,
 * size and shape bits relative to _text, or, when the field lies elsewhere or its parts are too
 * big, as an index into _wide; line and name unpack it. Edits build new field text with encode,
 * which folds lines and encodes words, and keep those bytes alive in _preserved.
 */
#include "mail/header/header.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "filter/converters.h"
#include "filter/line_tracker.h"
#include "filter/mime_header_decode.h"
#include "filter/mime_header_encode.h"
#include "filter/newline_converter.h"
#include "filter/word_wrap.h"
#include "mail/header/dkim_header.h"
#include "mail/header/empty_value.h"
#include "mail/header/errors.h"
#include "mail/header/field_kind.h"
#include "mime/fields/content_disposition.h"
#include "mime/fields/content_id.h"
#include "mime/fields/content_transfer_encoding.h"
#include "mime/fields/content_type.h"
#include "mime/fields/date_time.h"
#include "resolver/names/name_conversions.h"
#include "toolbox/huge_pages.h"

namespace Zorvane::Mime {

namespace {

constexpr char crlf[] = "\r\n";
constexpr size_t crlfSize = 2;

// an RFC 5322 field name: printable US-ASCII but the colon, at least one byte
void checkName(const char *name, size_t length)
{
    // Null or empty is refused, and so is any byte outside 33 to 126 or a colon: "X Foo" fails on
    // the space (32).
    bool valid = name != nullptr && length > 0;
    for (size_t i = 0; valid && i < length; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        valid = c >= 33 && c <= 126 && c != ':';
    }
    if (!valid) throw std::invalid_argument("invalid header field name");
}

// a CR or LF must continue the field: a blank has to follow the line end
void checkValue(const char *value, size_t length)
{
    // A CRLF pair counts as one break, and the byte after any break must be a space or tab: "a\r\n
    // b" passes, while "a\nb" and a trailing "a\r\n" throw.
    for (size_t i = 0; i < length; ++i) {
        char c = value[i];
        if (c != '\r' && c != '\n') continue;
        if (c == '\r' && i + 1 < length && value[i + 1] == '\n') ++i;
        if (i + 1 >= length || (value[i + 1] != ' ' && value[i + 1] != '\t'))
            throw std::invalid_argument("header field value holds a line break without a blank after it");
    }
}

// A null value is taken as length 0 and passes.
void checkValue(const char *value) { checkValue(value, value ? std::strlen(value) : 0); }

bool empty(const char *text) { return text == nullptr || *text == '\0'; }

// the parts of a compact field's shape: the name's length, the bytes from
// the name to the value, the bytes after the value; and the bit of a wide field
constexpr unsigned keyBits = 15;
// The shape holds the key size in bits 0 to 14, the gap in bits 15 to 22 and the trail in bits 23
// to 30, with bit 31 marking a wide field; the assert keeps the three parts clear of that bit.
constexpr unsigned gapBits = 8;
constexpr unsigned trailBits = 8;
constexpr uint32_t wideBit = uint32_t(1) << 31;
static_assert(keyBits + gapBits + trailBits < 32);
// Both start and size must fit the 32-bit members of a compact Field.
constexpr size_t compactMaximum = UINT32_MAX;

// how many fields the block holds at most: a field ends at a line end that
// no blank follows, the block at an empty line. Counted first so that the
// lines are placed once, never copied as their vector grows.
size_t fieldCount(const char *text, size_t length)
{
    // The loop stops at a line that begins with LF or CRLF, the empty line. "A: 1\r\n b\r\nC:
    // 2\r\n\r\n" counts 2, since the " b" line continues the first field.
    size_t count = 0, position = 0;
    while (position < length && text[position] != '\n' &&
           !(text[position] == '\r' && position + 1 < length && text[position + 1] == '\n')) {
        ++count;
        for (;;) {
            const void *end = std::memchr(text + position, '\n', length - position);
            // A last field without a line end still counts.
            if (end == nullptr) return count;
            position = size_t(static_cast<const char *>(end) - text) + 1;
            if (position >= length || (text[position] != ' ' && text[position] != '\t')) break;
        }
    }
    return count;
}

}

// Budgets are keyed on the text itself when no separate origin is given.
Header::Header(const char *text, size_t length) : Header(text, length, text) {}

Header::Header(const char *text, size_t length, const char *origin) : _text(text), _length(length)
{
    read(text, length);
    // registered once read: a header that does not read is no message
    _budgets = std::make_shared<const MessageBudgets>(text, length, origin);
}

void Header::read(const char *text, size_t length)
{
    _fields.reserve(fieldCount(text, length));
    // the records of millions of short fields are written once, in order
    Toolbox::preferHugePages(_fields.data(), _fields.capacity() * sizeof(Field));
    size_t position = 0;
    while (position < length) {
        // _eol stays unset here, so encode writes a fresh CRLF for this ending.
        if (text[position] == '\n') {
            // a lone LF ends the block; it is written back as CRLF
            _consumed = position + 1;
            return;
        }
        if (text[position] == '\r' && position + 1 < length && text[position + 1] == '\n') {
            // Keeping the pointer lets encode write back the very bytes of the empty line.
            _eol = text + position;
            _consumed = position + 2;
            return;
        }
        Line line;
        try {
            line.set(text + position, length - position);
        } catch (const ParseError &error) {
            // Line reports offsets within the field; adding position makes them offsets within the
            // whole block.
            throw ParseError(error.what(), position + error.position());
        }
        position += line.size();
        _fields.push_back(place(line));
    }
    // A block with no empty line consumes all its text.
    _consumed = position;
}

// gap is the bytes between name and value, and trail is the bytes after the value. A 13-byte
// "Subject: Hi\r\n" at offset 40, with its value at 9, packs as start 40, size 13, shape 7 | 2<<15
// | 2<<23.
Header::Field Header::place(const Line &line)
{
    const char *text = line.data();
    const size_t keySize = line.key().size();
    const size_t valueOffset = size_t(line.value().data() - text);
    const size_t valueSize = line.value().size();
    const size_t gap = valueOffset - keySize;
    const size_t trail = line.size() - valueOffset - valueSize;
    // within the text read, compared as numbers: a kept text is another block
    const auto address = reinterpret_cast<uintptr_t>(text), base = reinterpret_cast<uintptr_t>(_text);
    // Subtracting before comparing keeps the check from overflowing. Preserved or foreign bytes
    // fail it and go wide.
    const bool inText =
        _text != nullptr && address >= base && address - base <= _length && line.size() <= _length - (address - base);
    // A key of 32768 bytes or more, or a gap or trail of 256 or more, also goes wide.
    if (inText && address - base <= compactMaximum && line.size() <= compactMaximum && keySize >> keyBits == 0 &&
        gap >> gapBits == 0 && trail >> trailBits == 0)
        return {uint32_t(address - base), uint32_t(line.size()),
                uint32_t(keySize | gap << keyBits | trail << (keyBits + gapBits))};
    _wide.push_back({text, line.size(), keySize, valueOffset, valueSize});
    // For a wide field, start is its index into _wide and size is left 0.
    return {uint32_t(_wide.size() - 1), 0, wideBit};
}

Line Header::line(const Field &field) const
{
    if (field.shape & wideBit) {
        const Wide &wide = _wide[field.start];
        return Line(wide.text, wide.size, wide.keySize, wide.valueOffset, wide.valueSize);
    }
    // This is the reverse of place; the value's size is recovered as the size minus valueOffset
    // minus trail.
    const size_t keySize = field.shape & ((1u << keyBits) - 1);
    const size_t gap = (field.shape >> keyBits) & ((1u << gapBits) - 1);
    const size_t trail = (field.shape >> (keyBits + gapBits)) & ((1u << trailBits) - 1);
    const size_t valueOffset = keySize + gap;
    return Line(_text + field.start, field.size, keySize, valueOffset, field.size - valueOffset - trail);
}

// Reads only the key, without building a Line.
std::string_view Header::name(size_t index) const
{
    const Field &field = _fields[index];
    if (field.shape & wideBit) {
        const Wide &wide = _wide[field.start];
        return {wide.text, wide.keySize};
    }
    return {_text + field.start, field.shape & ((1u << keyBits) - 1)};
}

// Returns the index of the first field whose key matches by Key::same, or -1.
ptrdiff_t Header::first(const char *name, size_t length) const
{
    for (size_t i = 0; i < _fields.size(); ++i)
        if (line(i).key().same(name, length)) return static_cast<ptrdiff_t>(i);
    return -1;
}

Value Header::get(const char *name) const
{
    // A null name searches with length 0; a missing field yields the shared empty value, so it
    // looks the same as an empty one.
    ptrdiff_t index = first(name, name ? std::strlen(name) : 0);
    return index < 0 ? empty_value() : line(size_t(index)).value();
}

HeaderIterator Header::find(const String &name) const
{
    ptrdiff_t index = first(name.data(), name.size());
    return index < 0 ? end() : HeaderIterator(this, index, name);
}

ReverseHeaderIterator Header::rfind(const String &name) const
{
    // Reverse iterator positions count from the end: field i sits at size - 1 - i.
    for (size_t i = _fields.size(); i-- > 0;)
        if (line(i).key().same(name)) return ReverseHeaderIterator(this, _fields.size() - 1 - i, name);
    return rend();
}

bool Header::contains(const String &name) const { return first(name.data(), name.size()) >= 0; }

bool Header::contains(const Key &key, const Value &value) const
{
    for (const Line &line : lines())
        if (line.key().same(key) && line.value().same(value)) return true;
    return false;
}

std::vector<Value> Header::all(const String &name) const
{
    std::vector<Value> values;
    for (const Line &line : lines())
        if (line.key().same(name)) values.push_back(line.value());
    return values;
}

// Order and counts are ignored: two equal fields in other can both match one field here.
bool Header::covers(const Header &other) const
{
    for (const Line &line : other.lines())
        if (!contains(line.key(), line.value())) return false;
    return true;
}

// Without budgets, the scope is keyed on the text pointer.
Filter::Converters::Scope Header::charsetsScope() const
{
    if (_budgets != nullptr) return Filter::Converters::Scope(_budgets->charsets());
    return Filter::Converters::Scope(_text);
}

Dns::NameConversions::Scope Header::namesScope() const
{
    if (_budgets != nullptr) return Dns::NameConversions::Scope(_budgets->names());
    return Dns::NameConversions::Scope(_text, _length);
}

bool Header::valid() const
{
    // the message's, whoever reads it
    const Filter::Converters::Scope charsets = charsetsScope();
    const Dns::NameConversions::Scope names = namesScope();
    for (const Line &line : lines())
        if (!line.valid()) return false;
    return true;
}

bool Header::sevenbit() const
{
    // Only values are checked; names are not.
    for (const Line &line : lines()) {
        const Value &value = line.value();
        for (size_t i = 0; i < value.size(); ++i)
            if (static_cast<unsigned char>(value.data()[i]) >= 0x80) return false;
    }
    return true;
}

bool Header::multipart() const
{
    const Filter::Converters::Scope charsets(_text);
    // A missing Content-Type gives the empty value and false, and any exception while parsing also
    // counts as not multipart.
    try {
        const Value &value = get("content-type");
        if (value.empty()) return false;
        return ContentType::multipart(value.data(), value.size());
    } catch (const std::exception &) {
        return false;
    }
}

Header &Header::replace(size_t index, const char *name, size_t length, const char *text)
{
    // Later fields with the name are erased from the back, so the indices still to visit stay put;
    // fields before index are kept.
    for (size_t i = _fields.size(); i-- > index + 1;)
        if (line(i).key().same(name, length)) _fields.erase(_fields.begin() + static_cast<ptrdiff_t>(i));
    _fields[index] = place(Line(text));
    return *this;
}

Header &Header::add(const char *text, bool top)
{
    const Field field = place(Line(text));
    // Inserting at the top shifts every other field's index by one.
    if (top) _fields.insert(_fields.begin(), field);
    else _fields.push_back(field);
    return *this;
}

Header &Header::setText(const char *name, const char *value)
{
    size_t length = std::strlen(name);
    ptrdiff_t index = first(name, length);
    // append goes through addText, which tries the structured parse again before storing text.
    if (index < 0) return append(name, value);
    return replace(index, name, length, encode(Key(name), Value(value)));
}

Header &Header::set(const char *name, const char *value)
{
    // An empty name or value does nothing.
    if (empty(name) || empty(value)) return *this;
    checkName(name, std::strlen(name));
    checkValue(value);
    FieldKind kind = field_kind(name, std::strlen(name));
    if (structured(kind)) {
        try {
            auto field = parse_field(kind, value, std::strlen(value));
            const char *fixed = fixed_name(kind);
            // Catches exceptions from parsing and also from writing the parsed field, so both fall
            // back to text.
            return set(fixed ? fixed : name, *field);
        } catch (const std::exception &) {
            // stored as text below
        }
    }
    return setText(name, value);
}

Header &Header::set(const HeaderIterator &it, const char *value)
{
    if (it == end() || empty(value)) return *this;
    checkValue(value);
    const Key &key = it.key();
    // The iterator's own key spelling is kept, even for content kinds.
    FieldKind kind = field_kind(key.data(), key.size());
    if (structured(kind)) {
        try {
            return set(it, *parse_field(kind, value, std::strlen(value)));
        } catch (const std::exception &) {
            // stored as text below
        }
    }
    _fields[it.position()] = place(Line(encode(key, Value(value))));
    return *this;
}

Header &Header::addText(const char *name, const char *value, bool top)
{
    // A bad name or value throws before anything is added.
    checkName(name, name ? std::strlen(name) : 0);
    checkValue(value);
    FieldKind kind = field_kind(name, std::strlen(name));
    if (structured(kind)) {
        try {
            return add(encode(Key(name), *parse_field(kind, value, std::strlen(value))), top);
        } catch (const std::exception &) {
            // added as text below
        }
    }
    return add(encode(Key(name), Value(value)), top);
}

Header &Header::append(const char *name, const char *value) { return addText(name, value, false); }

Header &Header::prepend(const char *name, const char *value) { return addText(name, value, true); }

Header &Header::set(const char *name, const HeaderField &field)
{
    if (empty(name)) return *this;
    size_t length = std::strlen(name);
    ptrdiff_t index = first(name, length);
    if (index < 0) return append(name, field);
    return replace(index, name, length, encode(Key(name), field));
}

Header &Header::append(const char *name, const HeaderField &field) { return add(encode(Key(name), field), false); }

Header &Header::prepend(const char *name, const HeaderField &field) { return add(encode(Key(name), field), true); }

Header &Header::prepend(const DkimHeader &signature)
{
    // built and checked before anything is kept: a refused signature adds nothing
    const std::string field = signature.field();
    return add(preserve(field.data(), field.size()), true);
}

Header &Header::set(const HeaderIterator &it, const HeaderField &field)
{
    if (it == end()) return *this;
    _fields[it.position()] = place(Line(encode(it.key(), field)));
    return *this;
}

Header &Header::set(const DateTime &field) { return set("Date", field); }
Header &Header::set(const ContentID &field) { return set("Content-ID", field); }
Header &Header::set(const ContentType &field) { return set("Content-Type", field); }
Header &Header::set(const ContentDisposition &field) { return set("Content-Disposition", field); }
Header &Header::set(const ContentTransferEncoding &field) { return set("Content-Transfer-Encoding", field); }

Header &Header::remove(const char *name)
{
    String wanted(name);
    // Removes every field with the name, not just the first.
    return remove([&](const Line &line) { return line.key().same(wanted); });
}

Header &Header::remove(size_t index)
{
    assert(index < _fields.size());
    _fields.erase(_fields.begin() + static_cast<ptrdiff_t>(index));
    return *this;
}

HeaderIterator Header::remove(const HeaderIterator &it)
{
    assert(it.valid());
    remove(it.position());
    // Rebuilt at the same index and filter, it now points at the field after the removed one.
    return HeaderIterator(this, it.index(), it.filter());
}

const char *Header::preserve(const char *text, size_t length)
{
    // Each text is held in its own shared string, so its bytes stay put as _preserved grows and
    // the returned pointer lasts as long as this entry does.
    _preserved.push_back(std::make_shared<const std::string>(text, length));
    return _preserved.back()->data();
}

const char *Header::preserve(Filter::Memory &memory)
{
    if (memory.size() == 0) return preserve("", 0);
    return preserve(memory.data(), memory.size());
}

const char *Header::encode(const Key &key, const HeaderField &field)
{
    checkName(key.data(), key.size());
    const Capabilities &standard = Capabilities::standard();
    Filter::Memory memory;
    {
        Filter::LineTracker tracker(&memory);
        Filter::WordWrap wrap(&tracker, standard.maximum(), standard.preferred(), tracker.size());
        wrap.append(key.data(), key.size(), false);
        wrap.append(": ", 2, true);
        // A field that cannot be written with the standard capabilities falls back to UTF-8.
        const Capabilities &chosen = field.encodable(standard) ? standard : Capabilities::utf8();
        field.encode(chosen, &wrap, true);
        wrap.flush();
    }
    // The final CRLF goes straight into memory, past the wrapper, so it is never folded.
    memory.append(crlf, crlfSize, true);
    return preserve(memory);
}

const char *Header::encode(const Key &key, const Value &value)
{
    checkName(key.data(), key.size());
    checkValue(value.data(), value.size());
    const Capabilities &standard = Capabilities::standard();
    Filter::Memory memory;
    {
        // The value passes through the newline converter on its way into memory, and the CRLF
        // passed to it marks line ends in the output as CRLF.
        Filter::NewlineConverter converter(&memory, crlf, crlfSize, Filter::NewlineConverter::keepPairs);
        Filter::LineTracker tracker(&converter);
        {
            Filter::WordWrap wrap(&tracker, standard.maximum(), standard.preferred(), tracker.size());
            wrap.append(key.data(), key.size(), false);
            wrap.append(": ", 2, true);
            if (field_kind(key.data(), key.size()) == FieldKind::freeText) {
                // The encoder starts at the wrapper's current column, so its encoded words account
                // for the name and ": " already written.
                Filter::MimeHeaderEncode encoder(&wrap, wrap.size().characters, standard.preferred(),
                                                 Filter::MimeHeaderEncoding::unstructured);
                const Filter::Converters::Scope charsets;
                // The value is read as UTF-8 and written out as encoded words where needed.
                Filter::MimeHeaderDecode decoder("utf-8", &encoder);
                decoder.process(value.data(), value.size(), false);
                decoder.flush();
            } else {
                wrap.append(value.data(), value.size(), false);
            }
            wrap.flush();
        }
        // Flushed after the wrapper's scope ends, so everything the wrapper produced is converted
        // before the closing CRLF.
        converter.flush();
    }
    memory.append(crlf, crlfSize, true);
    return preserve(memory);
}

size_t Header::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    // the message's budgets, whoever writes it: a header of a million address fields is one message
    const Filter::Converters::Scope charsets = charsetsScope();
    const Dns::NameConversions::Scope names = namesScope();
    size_t count = 0;
    // Each line writes itself, and the counts of all writes are summed.
    for (const Line &line : lines()) count += line.encode(capabilities, result, persistent);
    // A block read with a CRLF ending writes those original bytes; any other block gets a fresh
    // CRLF.
    if (_eol) return count + result->append(_eol, crlfSize, persistent);
    return count + result->append(crlf, crlfSize, persistent);
}

}
