#include "mail/dkim/signature.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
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

constexpr size_t npos = size_t(-1);

// the error that ends the reading in every mode
constexpr const char *duplicateNames = "duplicate names";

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
    : _strict(strict), _arc(arc), _read(std::make_shared<std::string>(text, length))
{
    parse(text, length, nullptr);
    if (!strict || arc) return;
    if (!complete()) throw std::runtime_error("header is incomplete");
    // a later format version may mean other rules: only this one is read
    if (version() != signatureVersion) throw std::runtime_error("unsupported version");
    if (!expiration().empty() && !timestamp().empty() && !later(expiration(), timestamp()))
        throw std::runtime_error("expiration is not after timestamp");
}

DkimSignature::DkimSignature(const char *text, size_t length, bool arc, const char *&refused)
    : _arc(arc), _read(std::make_shared<std::string>(text, length))
{
    refused = nullptr;
    parse(text, length, &refused);
}

void DkimSignature::parse(const char *text, size_t length, const char **refused)
{
    // an error that ends the reading: thrown, or told
    auto end = [refused](const char *fault) {
        if (refused == nullptr) throw std::runtime_error(fault);
        *refused = fault;
    };
    DkimTagNames skipped(text, length);
    size_t position = 0;
    while (position < length) {
        // where the reader that fails started
        size_t cursor = position;
        const char *fault = nullptr;
        size_t next = npos;
        try {
            next = readTag(text, length, cursor, skipped, fault);
        } catch (const std::runtime_error &) {
            // a value read by its own rule, strict only: ends the reading
            // or is at the end of the text, so it is thrown once at most
            if (_count == 0 && cursor >= length) throw;
        }
        if (next == npos) {
            if (fault == duplicateNames || (_count == 0 && cursor >= length)) return end(fault);
            if (_strict && cursor < length) throw std::runtime_error("dkim header is invalid");
            // white space after a final ";" is no tag at all
            _broken = _broken || skipSpace(text, length, position) < length;
            next = nextSemicolon(text, length, cursor);
        }
        position = next;
        if (position >= length) break;
        if (text[position] != ';') {
            if (_strict) throw missing(";");
            _broken = true;
            break;
        }
        ++position;
    }
    _origin = text;
    _auidIdentity = !_arc && present(tagI);
    _auidDomain = !_auidIdentity && present(tagD);
}

size_t DkimSignature::readTag(const char *text, size_t length, size_t &cursor, DkimTagNames &skipped,
                              const char *&fault)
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
    // h= and z= are kept apart from the other tags: named twice, they are a duplicate too
    if (kept ? present(index) : !name.empty() && !skipped.add(nameAt, name.size())) {
        fault = duplicateNames;
        return npos;
    }
    position = cursor = skipSpace(text, length, position);
    if (position >= length || text[position] != '=') {
        fault = "missing =";
        return npos;
    }
    // a name begins with a letter: "=" alone is no tag
    if (name.empty()) {
        fault = "missing tag name";
        return npos;
    }
    position = cursor = skipSpace(text, length, position + 1);
    if (!kept) return skipSpace(text, length, position + DkimTagValue::skip(text + position, length - position));
    if (position > std::numeric_limits<uint32_t>::max()) throw std::length_error("tag list beyond 4 GiB");
    if (index == tagH || index == tagZ) {
        position = readList(index, text, length, position, fault);
        if (position == npos) return npos;
    } else if (rules(index)) {
        // checked now, made again when asked for
        std::string value;
        position += DkimTagValue(text + position, length - position, std::string(name), value, true).consumed();
    } else {
        position += DkimTagValue::skip(text + position, length - position);
    }
    _at[index] = uint32_t(cursor);
    _present |= uint32_t(1) << index;
    note(index);
    return skipSpace(text, length, position);
}

size_t DkimSignature::readList(size_t index, const char *text, size_t length, size_t position, const char *&fault)
{
    if (index == tagH) {
        const size_t first = skipSpace(text, length, position);
        if (first >= length || !fieldByte(text[first])) {
            fault = "field name requires at least one character";
            return npos;
        }
        // the names stay in the copy of the value: none is copied again
        _fields = DkimHeaderFields(_read, position, length - position);
        return position + _fields.consumed();
    }
    // no check uses z=: only where it stands is kept, decoded when asked for
    const size_t consumed = DkimCopiedHeaderFields::measure(text + position, length - position, fault);
    if (consumed == npos) return npos;
    if (position + consumed > std::numeric_limits<uint32_t>::max()) throw std::length_error("tag list beyond 4 GiB");
    _copiedText = _read;
    _copiedAt = uint32_t(position);
    _copiedLength = uint32_t(consumed);
    return position + consumed;
}

std::vector<std::string> DkimSignature::copied() const
{
    std::vector<std::string> items;
    if (_copiedText) DkimCopiedHeaderFields(_copiedText->data() + _copiedAt, _copiedLength, items);
    return items;
}

bool DkimSignature::rules(size_t index) const
{
    // an ARC i= is an instance number, not an identity
    return _strict && !(_arc && index == tagI);
}

std::string DkimSignature::readValue(size_t index) const
{
    const size_t at = _at[index];
    std::string value;
    if (rules(index)) DkimTagValue(_read->data() + at, _read->size() - at, std::string(keptTable[index]), value, true);
    else value.assign(_read->data() + at, DkimTagValue::skip(_read->data() + at, _read->size() - at));
    // white space before the ";" that ends a tag is no part of its value
    while (!value.empty() && space(value.back())) value.pop_back();
    return value;
}

void DkimSignature::note(size_t index)
{
    static_assert(tagZ + 1 == keptNames && keptTable[tagBh] == "bh" && keptTable[tagR] == "r" && keptTable[tagZ] == "z",
                  "the table of names kept and their places agree");
    _order[_count++] = uint8_t(index);
}

const std::string &DkimSignature::tag(size_t index) const
{
    if (!present(index)) return empty_string();
    if (const std::string *made = _made.find(index)) return *made;
    // a signer's values are all made, and one moved from has neither values nor text
    if (!_read) return empty_string();
    return _made.add(index, readValue(index));
}

const std::string &DkimSignature::auid() const
{
    if (_auidIdentity) return tag(tagI);
    if (!_auidDomain) return empty_string();
    // one place past the names kept
    if (const std::string *made = _made.find(keptNames)) return *made;
    return _made.add(keptNames, "@" + tag(tagD));
}

bool DkimSignature::has(std::string_view name) const
{
    const size_t index = keptIndex(name);
    return index < keptTable.size() && present(index);
}

const std::string *DkimSignature::find(std::string_view name) const
{
    const size_t index = keptIndex(name);
    if (index >= keptTable.size() || index == tagH || index == tagZ || !present(index)) return nullptr;
    return &tag(index);
}

bool DkimSignature::sameTags(const DkimSignature &other) const
{
    const uint32_t lists = (uint32_t(1) << tagH) | (uint32_t(1) << tagZ);
    if ((_present & ~lists) != (other._present & ~lists)) return false;
    for (size_t index = 0; index < keptTable.size(); ++index)
        if (index != tagH && index != tagZ && present(index) && tag(index) != other.tag(index)) return false;
    return true;
}

DkimSignature::Made::Made(const Made &other)
{
    // the copy's list in the same order
    std::vector<const Node *> nodes;
    for (const Node *node = other._head.load(std::memory_order_acquire); node; node = node->next) nodes.push_back(node);
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) add((*it)->index, (*it)->value);
}

DkimSignature::Made &DkimSignature::Made::operator=(const Made &other)
{
    if (this != &other) {
        Made copy(other);
        *this = std::move(copy);
    }
    return *this;
}

DkimSignature::Made &DkimSignature::Made::operator=(Made &&other) noexcept
{
    if (this != &other) {
        clear();
        _head.store(other._head.exchange(nullptr));
    }
    return *this;
}

void DkimSignature::Made::clear()
{
    for (Node *node = _head.exchange(nullptr); node;) {
        Node *next = node->next;
        delete node;
        node = next;
    }
}

std::string *DkimSignature::Made::find(size_t index) const
{
    for (Node *node = _head.load(std::memory_order_acquire); node; node = node->next)
        if (node->index == index) return &node->value;
    return nullptr;
}

const std::string &DkimSignature::Made::add(size_t index, std::string value) const
{
    Node *node = new Node{index, std::move(value), _head.load(std::memory_order_relaxed)};
    while (!_head.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {}
    return node->value;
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
        if (!present(index)) return false;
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
    if (std::string *made = _made.find(index)) {
        *made = std::move(value);
        return;
    }
    _made.add(index, std::move(value));
    _present |= uint32_t(1) << index;
    note(index);
}

void DkimSignature::forget()
{
    _listed.reset();
    if (!_read) return;
    // the values are made before the text they are read from goes
    for (size_t index = 0; index < keptTable.size(); ++index)
        if (index != tagH && index != tagZ) tag(index);
    auid();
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
    if (!present(tagH)) {
        _present |= uint32_t(1) << tagH;
        note(tagH);
    }
}

size_t DkimSignature::writeValue(size_t index, const Capabilities &capabilities, Filter::Result *result,
                                 bool persistent) const
{
    if (index == tagH) return _fields.encode(capabilities, result, persistent);
    if (index == tagZ) {
        size_t written = 0;
        const std::vector<std::string> items = copied();
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0) written += result->append("|", 1, true);
            written += result->append(escaped(items[i]));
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
