#include "mail/dkim/canonicalized_header.h"

#include <algorithm>
#include <bitset>
#include <cctype>

#include "filter/string.h"
#include "mail/dkim/chars.h"
#include "mail/dkim/signature.h"
#include "mail/header/header.h"
#include "mail/header/line.h"

namespace Zorvane::Mime {

using namespace DkimChars;

size_t CanonicalizedHeader::Relaxed::append(const char *data, size_t size, bool persistent)
{
    (void)persistent;
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        bool white = space(c);
        switch (_state) {
        case name:
            // white space before the colon is no part of the name
            if (c == ':') _state = colon;
            if (!white) _target->push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
            break;
        case colon:
            if (white) break;
            _target->push_back(c);
            _state = value;
            break;
        case value:
            if (white) {
                _state = blank;
            } else {
                // the text up to the next white space goes over in one piece
                size_t end = i + 1;
                while (end < size && !space(data[end])) ++end;
                _target->append(data + i, end - i);
                i = end - 1;
            }
            break;
        case blank:
            if (white) break;
            _target->push_back(' ');
            _target->push_back(c);
            _state = value;
            break;
        }
    }
    return size;
}

void CanonicalizedHeader::form(const Line &line, const Capabilities &capabilities, bool simple, std::string &out)
{
    if (!simple) {
        Relaxed relaxed(&out);
        line.encode(capabilities, &relaxed, true);
        return;
    }
    const size_t start = out.size();
    Filter::String sink(&out);
    line.encode(capabilities, &sink, true);
    // the line end that closes the field separates it from the next
    if (out.size() >= start + 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) out.resize(out.size() - 2);
}

void CanonicalizedHeader::add(const Line &line)
{
    if (_count++ > 0) _text += "\r\n";
    _names.names().emplace_back(line.key().view());
    form(line, _capabilities, _simple, _text);
}

void CanonicalizedHeader::add(const Header &header, const DkimHeaderFields &fields)
{
    ShrinkingHeader shrinking(header, fields.names());
    for (const std::string &name : fields.names())
        if (const Line *line = shrinking.take(name)) add(*line);
}

void CanonicalizedHeader::addSignature(const Line &line)
{
    // the field as the signer hashed it: its name, colon and blanks as
    // written (the simple form keeps them), the b= value left out
    const Value &value = line.value();
    std::string field(line.data(), value.data() - line.data());
    size_t rest = line.size() - field.size();
    field += NakedSignature(value.data(), rest).text();
    add(Line(field.data(), field.size()));
}

bool CanonicalizedHeader::addSignature(const Header &header, const DkimSignature &signature)
{
    const Value &value = signature.original(header);
    for (const Line &line : header.lines()) {
        if (&line.value() != &value || value.empty()) continue;
        addSignature(line);
        return true;
    }
    return false;
}

bool CanonicalizedHeader::addSignature(const Header &header, const HeaderIndex &index, const DkimSignature &signature)
{
    const size_t at = index.line(signature.origin());
    if (at == std::string::npos) return addSignature(header, signature);
    const Line &line = header.lines()[at];
    if (!signature.readFrom(line) || line.value().empty()) return addSignature(header, signature);
    addSignature(line);
    return true;
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// orders names as their lower-case forms are ordered
bool foldedLess(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (unsigned char)lower(x) < (unsigned char)lower(y);
    });
}

}

HeaderIndex::HeaderIndex(const Header &header)
{
    const auto &lines = header.lines();
    _values.reserve(lines.size());
    std::string name;
    for (size_t position = lines.size(); position-- > 0;) {
        const Line &line = lines[position];
        std::string_view key = line.key().view();
        name.resize(key.size());
        std::transform(key.begin(), key.end(), name.begin(), lower);
        _names[name].push_back(position);
        _values.emplace(line.value().data(), position);
    }
}

const std::vector<size_t> *HeaderIndex::positions(const std::string &name) const
{
    auto found = _names.find(name);
    return found == _names.end() ? nullptr : &found->second;
}

size_t HeaderIndex::line(const char *value) const
{
    auto found = _values.find(value);
    return found == _values.end() ? std::string::npos : found->second;
}

void ShrinkingHeader::prepare(const std::vector<std::string> &names)
{
    _names.reserve(names.size());
    for (const std::string &name : names) {
        Name entry;
        entry.name.resize(name.size());
        std::transform(name.begin(), name.end(), entry.name.begin(), lower);
        _names.push_back(std::move(entry));
    }
    std::sort(_names.begin(), _names.end(), [](const Name &a, const Name &b) { return foldedLess(a.name, b.name); });
    _names.erase(
        std::unique(_names.begin(), _names.end(), [](const Name &a, const Name &b) { return a.name == b.name; }),
        _names.end());
}

ShrinkingHeader::ShrinkingHeader(const Header &header, const HeaderIndex &index, const std::vector<std::string> &names)
    : _header(header)
{
    prepare(names);
    for (Name &entry : _names) entry.found = index.positions(entry.name);
}

ShrinkingHeader::ShrinkingHeader(const Header &header, const std::vector<std::string> &names) : _header(header)
{
    prepare(names);
    for (Name &entry : _names) entry.found = &entry.positions;
    if (_names.empty()) return;
    // the names asked for are usually few and short: a line whose name has
    // no length among theirs is passed over without a search
    constexpr size_t shortNames = 64;
    std::bitset<shortNames> lengths;
    for (const Name &entry : _names)
        if (entry.name.size() < shortNames) lengths.set(entry.name.size());
    const auto &lines = _header.lines();
    for (size_t position = lines.size(); position-- > 0;) {
        std::string_view key = lines[position].key().view();
        if (key.size() < shortNames && !lengths.test(key.size())) continue;
        size_t at = locate(key);
        if (at < _names.size()) _names[at].positions.push_back(position);
    }
}

size_t ShrinkingHeader::locate(std::string_view name) const
{
    auto found = std::lower_bound(_names.begin(), _names.end(), name,
                                  [](const Name &entry, std::string_view key) { return foldedLess(entry.name, key); });
    if (found == _names.end() || foldedLess(name, found->name)) return _names.size();
    return size_t(found - _names.begin());
}

const Line *ShrinkingHeader::take(std::string_view name)
{
    size_t at = locate(name);
    if (at >= _names.size()) return nullptr;
    Name &entry = _names[at];
    if (entry.found == nullptr || entry.taken >= entry.found->size()) return nullptr;
    return &_header.lines()[(*entry.found)[entry.taken++]];
}

size_t ShrinkingHeader::count(std::string_view name) const
{
    size_t at = locate(name);
    return at < _names.size() && _names[at].found ? _names[at].found->size() : 0;
}

NakedSignature::NakedSignature(const char *text, size_t length)
{
    // start of a tag, in a tag name, after a leading "b", in a value, in the b= value
    enum State { start, tagName, afterB, inValue, inB };
    State state = start;
    _text.reserve(length);
    // the text is copied in pieces: from here up to where a b= value starts
    size_t copied = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == ';') {
            // the ";" that ends a b= value is kept
            if (state == inB) copied = i;
            state = start;
            continue;
        }
        switch (state) {
        case start:
            if (c == '=') state = inValue;
            else if (c == 'b') state = afterB;
            else if (!space(c)) state = tagName;
            break;
        case tagName:
            if (c == '=') state = inValue;
            break;
        case afterB:
            // white space may stand between a tag name and its "="
            if (c == '=') {
                state = inB;
                _text.append(text + copied, i + 1 - copied);
            } else if (!space(c)) {
                state = tagName;
            }
            break;
        case inValue:
        case inB: break;
        }
    }
    if (state != inB) _text.append(text + copied, length - copied);
}

}
