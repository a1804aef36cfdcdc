#include "mail/header/line.h"

#include <memory>

#include "filter/converters.h"
#include "filter/line_tracker.h"
#include "filter/mime_header_decode.h"
#include "filter/mime_header_encode.h"
#include "filter/word_wrap.h"
#include "mail/address/mailbox.h"
#include "mail/address/mailboxes.h"
#include "mail/address/targets.h"
#include "mail/header/errors.h"
#include "mail/header/field_kind.h"
#include "mime/fields/content_disposition.h"
#include "mime/fields/content_id.h"
#include "mime/fields/content_transfer_encoding.h"
#include "mime/fields/content_type.h"
#include "resolver/jobs/exception.h"

namespace Zorvane::Mime {

namespace {

constexpr char crlf[] = "\r\n";
constexpr size_t crlfSize = 2;
constexpr char fold[] = "\r\n ";
constexpr size_t foldSize = 3;
// the limits of the standard capabilities, below which a line is rewritten
constexpr size_t standardMaximum = 998;
constexpr size_t standardPreferred = 78;

bool blank(char c) { return c == ' ' || c == '\t'; }
// the white space of the C locale, without a library call per byte
bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool eightbit(const char *data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80) return true;
    return false;
}

// the text unchanged but for its line ends, which become CRLF; a line end
// that a blank does not follow gets one (a lone CR, which reading took as an
// ordinary byte, or any line end inside a value), so that what follows stays
// in this field instead of starting one
size_t writeLines(const char *data, size_t size, Filter::Result *result, bool persistent)
{
    size_t count = 0, start = 0;
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c != '\r' && c != '\n') continue;
        if (i > start) count += result->append(data + start, i - start, persistent);
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
        bool inside = i + 1 < size && !blank(data[i + 1]);
        count += inside ? result->append(fold, foldSize, true) : result->append(crlf, crlfSize, true);
        start = i + 1;
    }
    if (size > start) count += result->append(data + start, size - start, persistent);
    return count;
}

// an address field through a word wrapper that continues the current line
template <typename Field>
size_t writeAddresses(const Field &field, const Capabilities &capabilities, Filter::LineLength *result)
{
    Filter::WordWrap wrap(result, capabilities.maximum(), capabilities.preferred(), result->size());
    size_t count = field.encode(capabilities, &wrap, false);
    return count + wrap.flush();
}

// what writeStructured() gives for a value its class refuses
constexpr size_t refused = size_t(-1);

size_t writeContent(FieldKind kind, const char *data, size_t size, const Capabilities &capabilities,
                    Filter::LineLength *result, bool persistent)
{
    switch (kind) {
    case FieldKind::contentId:
        if (ContentID::find(data, size).empty()) return refused;
        return ContentID(data, size).encode(capabilities, result, persistent);
    case FieldKind::contentType:
        if (ContentType::refusal(data, size, true) != nullptr) return refused;
        return ContentType(data, size, true).encode(capabilities, result, persistent);
    case FieldKind::contentDisposition:
        if (ContentDisposition::refusal(data, size) != nullptr) return refused;
        return ContentDisposition(data, size).encode(capabilities, result, persistent);
    default: {
        const int encoding = ContentTransferEncoding::find(data, size);
        if (encoding == ContentTransferEncoding::unknownValue) return refused;
        return ContentTransferEncoding(encoding).encode(capabilities, static_cast<Filter::Result *>(result),
                                                        persistent);
    }
    }
}

// whether an address field's value reads strictly, told without a throw: a header may hold millions of
// address fields whose host names the message's budget refuses
bool addressesRead(FieldKind kind, const char *data, size_t size)
{
    Fault fault;
    if (kind == FieldKind::mailbox) {
        const Mailbox mailbox(data, size, fault);
        return !fault && mailbox.consumed() >= size;
    }
    if (kind == FieldKind::mailboxes) {
        const Mailboxes mailboxes(data, size, fault);
        return !fault;
    }
    const Targets targets(data, size, fault);
    return !fault;
}

size_t writeAddressField(FieldKind kind, const char *data, size_t size, const Capabilities &capabilities,
                         Filter::LineLength *result)
{
    Fault fault;
    if (kind == FieldKind::mailbox) {
        const Mailbox mailbox(data, size, fault);
        return fault || mailbox.consumed() < size ? refused : writeAddresses(mailbox, capabilities, result);
    }
    if (kind == FieldKind::mailboxes) {
        const Mailboxes mailboxes(data, size, fault);
        return fault ? refused : writeAddresses(mailboxes, capabilities, result);
    }
    const Targets targets(data, size, fault);
    return fault ? refused : writeAddresses(targets, capabilities, result);
}

// the structured value written by its class, or refused when the class
// refuses it: asked without a throw, since a header may hold millions of
// broken fields
size_t writeStructured(FieldKind kind, const char *data, size_t size, const Capabilities &capabilities,
                       Filter::LineLength *result, bool persistent)
{
    switch (kind) {
    case FieldKind::contentId:
    case FieldKind::contentType:
    case FieldKind::contentDisposition:
    case FieldKind::contentTransferEncoding: return writeContent(kind, data, size, capabilities, result, persistent);
    case FieldKind::mailbox:
    case FieldKind::mailboxes:
    case FieldKind::targets: return writeAddressField(kind, data, size, capabilities, result);
    default: {
        const std::unique_ptr<HeaderField> field = read_field(kind, data, size);
        return field ? field->encode(capabilities, result, persistent) : refused;
    }
    }
}

size_t writeFreeText(const char *data, size_t size, const Capabilities &capabilities, Filter::LineLength *result,
                     bool persistent)
{
    Filter::MimeHeaderEncode encoder(result, result->size().characters, capabilities.preferred(),
                                     Filter::MimeHeaderEncoding::unstructured);
    const Filter::Converters::Scope charsets(data);
    // each word read where it stands in the message, so that one decoded before is not charged again; a word
    // left as it was read is written again so, never as literal text
    Filter::MimeHeaderDecode::Decoder decoder(&encoder, "utf-8");
    decoder.writeAsReadTo(&encoder);
    size_t count = decoder.words(data, size, persistent);
    return count + decoder.flush();
}

size_t writeText(const char *data, size_t size, const Capabilities &capabilities, Filter::LineLength *result,
                 bool persistent)
{
    Filter::WordWrap wrap(result, capabilities.maximum(), capabilities.preferred(), result->size());
    size_t count = wrap.process(data, size, persistent);
    return count + wrap.flush();
}

// the content-id test of validity: "<" after optional white space and a ">" later
void checkContentId(const char *data, size_t size)
{
    size_t i = 0;
    while (i < size && space(data[i])) ++i;
    if (i < size && data[i] == '<')
        for (size_t j = i + 1; j < size; ++j)
            if (data[j] == '>') return;
    throw std::runtime_error("Invalid content-id: " + std::string(data, size));
}

}

Line::ExtKey::ExtKey(const char *text) : ExtKey(text, text ? std::strlen(text) : 0) {}

Line::ExtKey::ExtKey(const char *text, size_t length)
{
    if (text == nullptr || length == 0) throw EmptyLine(text, 0);
    if (text[0] == '\n') throw EmptyLine(text, 1);
    if (length >= 2 && text[0] == '\r' && text[1] == '\n') throw EmptyLine(text, 2);
    // the name ends at the first white space; only blanks may stand between
    // it and the colon (the obsolete form), anything else takes the colon's
    // meaning away
    size_t end = length;
    bool broken = false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == ':' && !broken) {
            // a field name has a character at least: a header of millions of bare colons is no header
            if (i == 0) throw ParseError("Missing field name", 0);
            _data = text;
            _size = end == length ? i : end;
            size_t offset = i + 1;
            while (offset < length && blank(text[offset])) ++offset;
            _valueOffset = offset;
            return;
        }
        if (space(c)) {
            if (end == length) end = i;
            if (!blank(c)) broken = true;
        } else if (end != length) {
            broken = true;
        }
        if (i + 1 < length && text[i + 1] == '\n') throw ParseError("Missing colon", i + 2);
    }
    throw ParseError("Key cannot be retrieved (no colon)", length);
}

size_t Line::ExtKey::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    (void)capabilities;
    return result->append(_data, _valueOffset, persistent);
}

Line::ExtValue::ExtValue(const Key &key, const char *text) : ExtValue(key, text, text ? std::strlen(text) : 0) {}

Line::ExtValue::ExtValue(const Key &key, const char *text, size_t length) : _key(key)
{
    size_t i = 0;
    while (i < length && blank(text[i])) ++i;
    _data = text + i;
    size_t run = 0;
    while (i < length) {
        char c = text[i++];
        if (space(c)) {
            ++run;
        } else {
            _size += run + 1;
            run = 0;
        }
        if (c == '\n' && !(i < length && blank(text[i]))) break;
    }
    _consumed = i;
}

size_t Line::ExtValue::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    FieldKind kind = _key.data() ? field_kind(_key.data(), _key.size()) : FieldKind::text;
    size_t count = 0;
    try {
        count = writeValue(kind, capabilities, result, persistent);
    } catch (...) {
        // the closing line end is written however the value ends
        result->append(crlf, crlfSize, true);
        throw;
    }
    result->append(crlf, crlfSize, true);
    return count;
}

size_t Line::ExtValue::writeValue(FieldKind kind, const Capabilities &capabilities, Filter::LineLength *result,
                                  bool persistent) const
{
    if (kind == FieldKind::freeText) return writeFreeText(_data, _size, capabilities, result, persistent);
    if (!structured(kind) || signedField(kind)) return writeText(_data, _size, capabilities, result, persistent);
    try {
        const size_t count = writeStructured(kind, _data, _size, capabilities, result, persistent);
        if (count != refused) return count;
    } catch (const Dns::UnconvertedName &) {
        // a host with no ASCII form is never written for 7 bits as its UTF-8 text: the writer is told
        throw;
    } catch (const std::exception &) {
        // a refusal a class tells only by throwing
    }
    return writeLines(_data, _size, result, persistent);
}

Line::Line(const char *text, size_t size, size_t keySize, size_t valueOffset, size_t valueSize) : String(text, size)
{
    static_cast<Key &>(_key) = Key(text, keySize);
    _key._valueOffset = valueOffset;
    static_cast<Value &>(_value) = Value(text + valueOffset, valueSize);
    _value._key = _key;
    _value._consumed = size - valueOffset;
}

Line &Line::set(const char *text) { return set(text, text ? std::strlen(text) : 0); }

Line &Line::set(const char *text, size_t length)
{
    ExtKey key(text, length);
    size_t offset = key.valueOffset();
    ExtValue value(key, text + offset, length - offset);
    _key = key;
    _value = value;
    _data = text;
    _size = offset + value.consumed();
    return *this;
}

bool Line::valid() const
{
    FieldKind kind = field_kind(_key.data(), _key.size());
    try {
        if (kind == FieldKind::contentId) checkContentId(_value.data(), _value.size());
        else if (kind == FieldKind::mailbox || kind == FieldKind::mailboxes || kind == FieldKind::targets)
            return addressesRead(kind, _value.data(), _value.size());
        else if (structured(kind)) parse_field(kind, _value.data(), _value.size());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

size_t Line::encodeRaw(Filter::Result *result, bool persistent) const
{
    return writeLines(_data, _size, result, persistent);
}

size_t Line::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    bool raw = eightbit(_value.data(), _value.size())
                   ? capabilities.eightbit && capabilities.maximum() >= standardMaximum
                   : capabilities.preferred() >= standardPreferred && !(capabilities.eightbit && capabilities.verbatim);
    if (raw) return encodeRaw(result, persistent);
    Filter::LineTracker tracker(result);
    size_t count = _key.encode(capabilities, &tracker, persistent);
    return count + _value.encode(capabilities, &tracker, persistent);
}

}
