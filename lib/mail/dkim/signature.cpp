#include "mail/dkim/signature.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>

#include "mail/dkim/chars.h"
#include "mail/dkim/tag.h"
#include "mail/dkim/tag_names.h"
#include "mail/dkim/words.h"
#include "mail/header/empty_value.h"
#include "mail/header/header.h"
#include "mime/fields/comment.h"
#include "mime/fields/empty_string.h"
#include "mime/fields/quoted_string.h"

namespace Zorvane::Mime {

using namespace DkimChars;

namespace {

// the only version of the signature format
constexpr const char *signatureVersion = "1";

// the names kept, in the order of DkimSignature::Kept: those a strict
// reading allows, and r, the tag that asks for reports
constexpr std::array<std::string_view, DkimSignature::keptNames> keptTable{
    "v", "a", "b", "bh", "c", "cv", "d", "h", "i", "k", "l", "n", "p", "q", "r", "s", "t", "x", "z"};

// the place of a name in the table, or keptTable.size() for a name not kept
size_t keptIndex(std::string_view name)
{
    if (name.empty() || name.size() > 2) return keptTable.size();
    for (size_t index = 0; index < keptTable.size(); ++index)
        if (keptTable[index] == name) return index;
    return keptTable.size();
}

// an error that ends the parse in every mode
class DuplicateName : public std::runtime_error
{
public:
    DuplicateName() : std::runtime_error("duplicate names") {}
};

// the next ";" from position on that is not inside a comment or a quoted
// string; a broken comment or quoted string ends the text
size_t nextSemicolon(const char *text, size_t length, size_t position)
{
    while (position < length && text[position] != ';') {
        try {
            if (text[position] == '(') {
                position += Comment(text + position, length - position).size();
            } else if (text[position] == '"') {
                position += QuotedString(text + position, length - position).size();
            } else {
                ++position;
            }
        } catch (const std::runtime_error &) {
            return length;
        }
    }
    return position;
}

// whether one normalised decimal number (no leading zeros) is larger than another
bool later(const std::string &number, const std::string &than)
{
    return number.size() != than.size() ? number.size() > than.size() : number > than;
}

// a z= item or q= value written so that its separators cannot be misread
std::string escaped(const std::string &value)
{
    std::string out;
    for (char c : value) {
        if (c == '|') out += "=7C";
        else if (c == ' ') out += "=20";
        else out += c;
    }
    return out;
}

}

DkimSignature::DkimSignature(const char *text, size_t length, bool strict, bool arc)
    : _read(std::make_shared<std::string>(text, length))
{
    DkimTagNames skipped(text, length);
    // the values are gathered here and kept in a vector of their own size
    std::array<std::string, keptNames> values;
    size_t position = 0;
    while (position < length) {
        // where the reader that fails started
        size_t cursor = position;
        try {
            position = readTag(text, length, cursor, strict, arc, skipped, values);
        } catch (const DuplicateName &) {
            throw;
        } catch (const std::runtime_error &) {
            if (_count == 0 && cursor >= length) throw;
            if (strict && cursor < length) throw std::runtime_error("dkim header is invalid");
            // white space after a final ";" is no tag at all
            _broken = _broken || skipSpace(text, length, position) < length;
            position = nextSemicolon(text, length, cursor);
        }
        if (position >= length) break;
        if (text[position] != ';') {
            if (strict) throw missing(";");
            _broken = true;
            break;
        }
        ++position;
    }
    // every name kept has a value but h and z
    const size_t kept = _count - (_slots[tagH] ? 1 : 0) - (_slots[tagZ] ? 1 : 0);
    _values.assign(std::make_move_iterator(values.begin()), std::make_move_iterator(values.begin() + kept));
    _origin = text;
    if (!arc && _slots[tagI]) _auid = tag(tagI);
    else if (_slots[tagD]) _auid = "@" + tag(tagD);
    if (!strict || arc) return;
    if (!complete()) throw std::runtime_error("header is incomplete");
    // a later format version may mean other rules: only this one is read
    if (version() != signatureVersion) throw std::runtime_error("unsupported version");
    if (!expiration().empty() && !timestamp().empty() && !later(expiration(), timestamp()))
        throw std::runtime_error("expiration is not after timestamp");
}

size_t DkimSignature::readTag(const char *text, size_t length, size_t &cursor, bool strict, bool arc,
                              DkimTagNames &skipped, std::array<std::string, keptNames> &values)
{
    size_t position = cursor = skipSpace(text, length, cursor);
    const size_t nameAt = position;
    const std::string_view name(text + position, DkimTagName::measure(text + position, length - position));
    position += name.size();
    // a tag this reader does not know is ignored, also in strict mode: a
    // signer may add tags that later versions define. Its value is read by
    // the generic rule and not kept: only its name stays, as an offset,
    // since a name given twice is refused all the same.
    const size_t index = DkimTagName::known(name) || name == "r" ? keptIndex(name) : keptTable.size();
    const bool kept = index < keptTable.size();
    if (kept) {
        // h= and z= are kept apart from the other tags: named twice, they are a duplicate too
        if (_slots[index]) throw DuplicateName();
    } else if (!name.empty() && !skipped.add(nameAt, name.size())) {
        throw DuplicateName();
    }
    position = cursor = skipSpace(text, length, position);
    if (position >= length || text[position] != '=') throw missing("=");
    // a name begins with a letter: "=" alone is no tag
    if (name.empty()) throw missing("tag name");
    position = cursor = skipSpace(text, length, position + 1);
    if (!kept) return skipSpace(text, length, position + DkimTagValue::skip(text + position, length - position));
    if (index == tagH) {
        // the names stay in the copy of the value: none is copied again
        _fields = DkimHeaderFields(_read, position, length - position);
        position += _fields.consumed();
        _slots[index] = 1;
    } else if (index == tagZ) {
        position += DkimCopiedHeaderFields(text + position, length - position, _copied).consumed();
        _slots[index] = 1;
    } else {
        const size_t place = _count - (_slots[tagH] ? 1 : 0) - (_slots[tagZ] ? 1 : 0);
        std::string &value = values[place];
        // an ARC i= is an instance number, not an identity
        bool rules = strict && !(arc && index == tagI);
        position += DkimTagValue(text + position, length - position, std::string(name), value, rules).consumed();
        // white space before the ";" that ends a tag is no part of its value
        while (!value.empty() && space(value.back())) value.pop_back();
        _slots[index] = uint8_t(place + 1);
    }
    note(index);
    return skipSpace(text, length, position);
}

void DkimSignature::note(size_t index)
{
    static_assert(tagZ + 1 == keptNames && keptTable[tagBh] == "bh" && keptTable[tagR] == "r" && keptTable[tagZ] == "z",
                  "the table of names kept and their places agree");
    _order[_count++] = uint8_t(index);
}

const std::string &DkimSignature::tag(size_t index) const
{
    return _slots[index] ? _values[_slots[index] - 1] : empty_string();
}

bool DkimSignature::has(std::string_view name) const
{
    const size_t index = keptIndex(name);
    return index < keptTable.size() && _slots[index];
}

const std::string *DkimSignature::find(std::string_view name) const
{
    const size_t index = keptIndex(name);
    if (index >= keptTable.size() || index == tagH || index == tagZ || !_slots[index]) return nullptr;
    return &_values[_slots[index] - 1];
}

bool DkimSignature::sameTags(const DkimSignature &other) const
{
    for (size_t index = 0; index < keptTable.size(); ++index) {
        if (index == tagH || index == tagZ) continue;
        if (bool(_slots[index]) != bool(other._slots[index])) return false;
        if (_slots[index] && tag(index) != other.tag(index)) return false;
    }
    return true;
}

const DkimSignature::Listed::Lists &DkimSignature::Listed::get(const DkimSignature &signature) const
{
    const Lists *lists = _lists.load(std::memory_order_acquire);
    if (lists != nullptr) return *lists;
    auto made = std::make_unique<Lists>();
    for (size_t i = 0; i < signature._count; ++i) {
        const size_t index = signature._order[i];
        made->names.emplace_back(keptTable[index]);
        if (index != tagH && index != tagZ) made->tags.emplace(keptTable[index], signature.tag(index));
    }
    // another thread may have made them meanwhile: the first made is kept
    if (_lists.compare_exchange_strong(lists, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *lists;
}

DkimSignature::Listed &DkimSignature::Listed::operator=(const Listed &other)
{
    if (this != &other) reset();
    return *this;
}

DkimSignature::Listed &DkimSignature::Listed::operator=(Listed &&other) noexcept
{
    if (this != &other) delete _lists.exchange(other._lists.exchange(nullptr));
    return *this;
}

bool DkimSignature::complete() const
{
    for (size_t index : {tagV, tagA, tagB, tagBh, tagD, tagS})
        if (!_slots[index]) return false;
    return !_fields.empty();
}

const Key &DkimSignature::key() const
{
    static const Key name("DKIM-Signature");
    return name;
}

bool DkimSignature::readFrom(const Line &line) const
{
    return _origin != nullptr && line.value().data() == _origin && line.key().same(key()) &&
           line.value().view() == read();
}

std::optional<Value> DkimSignature::readFrom(const Header &header) const
{
    if (_origin == nullptr) return std::nullopt;
    for (const Line &line : header.lines())
        if (readFrom(line)) return line.value();
    // read from a copy of the value
    for (const Line &line : header.lines())
        if (line.key().same(key()) && line.value().view() == read()) return line.value();
    return std::nullopt;
}

Value DkimSignature::original(const Header &header) const
{
    if (std::optional<Value> value = readFrom(header)) return *value;
    for (const Line &line : header.lines()) {
        if (!line.key().same(key())) continue;
        try {
            DkimSignature parsed(line.value().data(), line.value().size(), true, false);
            if (parsed.sameTags(*this)) return line.value();
        } catch (const std::exception &) {
            // a line that does not parse is not the one this was read from
        }
    }
    return empty_value();
}

void DkimSignature::set(const std::string &name, std::string value)
{
    const size_t index = keptIndex(name);
    if (index >= keptTable.size() || index == tagH || index == tagZ)
        throw std::invalid_argument("not a tag with a value of its own: " + name);
    forget();
    if (_slots[index]) {
        _values[_slots[index] - 1] = std::move(value);
        return;
    }
    _values.push_back(std::move(value));
    _slots[index] = uint8_t(_values.size());
    note(index);
}

void DkimSignature::forget()
{
    _listed.reset();
    _read.reset();
    _origin = nullptr;
}

void DkimSignature::headers(const char *text, size_t length, bool oversign)
{
    forget();
    _fields = DkimHeaderFields(text, length);
    if (oversign) {
        DkimHeaderFields grown;
        for (size_t i = 0; i < _fields.size(); ++i) {
            grown.add(_fields[i]);
            if (i + 1 >= _fields.size() || _fields[i + 1] != _fields[i]) grown.add(_fields[i]);
        }
        _fields = std::move(grown);
    }
    if (!_slots[tagH]) {
        _slots[tagH] = 1;
        note(tagH);
    }
}

size_t DkimSignature::writeValue(size_t index, const Capabilities &capabilities, Filter::Result *result,
                                 bool persistent) const
{
    if (index == tagH) return _fields.encode(capabilities, result, persistent);
    if (index == tagZ) {
        size_t written = 0;
        for (size_t i = 0; i < _copied.size(); ++i) {
            if (i > 0) written += result->append("|", 1, true);
            written += result->append(escaped(_copied[i]));
        }
        return written;
    }
    if (index == tagQ) return result->append(escaped(tag(index)));
    const std::string &value = tag(index);
    return result->append(value.data(), value.size(), persistent);
}

size_t DkimSignature::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    size_t written = 0;
    for (size_t i = 0; i < _count; ++i) {
        const std::string_view name = keptTable[_order[i]];
        if (i > 0) written += result->append("; ", 2, true);
        written += result->append(name.data(), name.size(), persistent);
        written += result->append("=", 1, true);
        written += writeValue(_order[i], capabilities, result, persistent);
    }
    return written;
}

size_t DkimSignature::encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const
{
    // the spaces written are the wrap's fold points
    return encode(capabilities, static_cast<Filter::Result *>(result), persistent);
}

size_t DkimSignature::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    Filter::WordWrap wrap(result, capabilities.maximum(), capabilities.preferred(), result->size());
    size_t written = encode(capabilities, &wrap, persistent);
    wrap.flush();
    return written;
}

}
