#include "mail/dkim/canonicalized_header.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "filter/string.h"
#include "mail/dkim/chars.h"
#include "mail/dkim/signature.h"
#include "mail/header/header.h"
#include "mail/header/line.h"

namespace Zorvane::Mime {

using namespace DkimChars;

namespace {

/** whether two names are one, ignoring ASCII case */
bool same(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

}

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
            if (!white) _target->push_back(lower(c));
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
    _names.add(line.key().view());
    form(line, _capabilities, _simple, _text);
}

void CanonicalizedHeader::add(const Header &header, const DkimHeaderFields &fields)
{
    const HeaderIndex index(header);
    index.prepare(fields);
    ShrinkingHeader shrinking(header, index);
    for (std::string_view name : fields)
        if (std::optional<Line> line = shrinking.take(name)) add(*line);
}

void CanonicalizedHeader::addSignature(const Line &line)
{
    // the field as the signer hashed it: its name, colon and blanks as
    // written (the simple form keeps them), the b= value left out
    const Value value = line.value();
    const size_t prefix = size_t(value.data() - line.data());
    std::string field(line.data(), prefix);
    NakedSignature::append(value.data(), line.size() - prefix, field);
    // room for about the field's form at once: a field of megabytes grown
    // by doubling is copied and its pages touched again at every step
    _text.reserve(_text.size() + field.size() + 2);
    add(Line(field.data(), field.size()));
}

bool CanonicalizedHeader::addSignature(const Header &header, const DkimSignature &signature)
{
    const Value value = signature.original(header);
    if (value.empty()) return false;
    // the line of that value: the same text at the same address
    for (const Line &line : header.lines()) {
        if (line.value().data() != value.data() || line.value().size() != value.size()) continue;
        addSignature(line);
        return true;
    }
    return false;
}

bool CanonicalizedHeader::addSignature(const Header &header, const HeaderIndex &index, const DkimSignature &signature)
{
    const std::string_view name = signature.key().view();
    size_t at = index.line(name, signature.origin());
    if (at == std::string::npos || !signature.readFrom(header.lines()[at])) {
        // read from a copy of its value: the topmost line of the same text
        at = signature.read().empty() ? std::string::npos : index.line(name, signature.read());
    }
    if (at == std::string::npos || header.lines()[at].value().empty()) return addSignature(header, signature);
    addSignature(header.lines()[at]);
    return true;
}

ShrinkingHeader::ShrinkingHeader(const Header &header)
    : _header(header), _own(std::make_unique<HeaderIndex>(header)), _index(*_own)
{}

ShrinkingHeader::ShrinkingHeader(const Header &header, const HeaderIndex &index) : _header(header), _index(index) {}

void ShrinkingHeader::locate(std::string_view name)
{
    // a list that repeats a name asks for it again and again: compared, not looked up
    if (_lastTaken && name.size() == _last.size() &&
        std::equal(name.begin(), name.end(), _last.begin(), [](char a, char b) { return lower(a) == b; }))
        return;
    _last.resize(name.size());
    std::transform(name.begin(), name.end(), _last.begin(), lower);
    size_t id = std::string::npos;
    _lastFound = _index.positions(_last, id);
    if (_lastFound.empty()) {
        _lastTaken = &_absent;
        return;
    }
    _lastTaken = &taken(id);
}

uint32_t &ShrinkingHeader::taken(size_t id)
{
    if (id == std::string::npos) throw std::logic_error("places not of the index");
    if (id >= _takenSize) {
        // the index looks names up as they are asked for: its ids grow
        const size_t size = std::max(_index.names(), HeaderIndex::walkedNames);
        std::unique_ptr<uint32_t[], void (*)(void *)> larger(
            static_cast<uint32_t *>(std::calloc(size, sizeof(uint32_t))), std::free);
        if (!larger) throw std::bad_alloc();
        if (_taken) std::memcpy(larger.get(), _taken.get(), _takenSize * sizeof(uint32_t));
        _taken = std::move(larger);
        _takenSize = size;
        // the name asked for last counted where the counts were
        _lastTaken = nullptr;
    }
    return _taken[id];
}

size_t ShrinkingHeader::takePlace(std::string_view name)
{
    locate(name);
    if (*_lastTaken >= _lastFound.size()) return std::string::npos;
    return _lastFound[(*_lastTaken)++];
}

void ShrinkingHeader::takePlaces(std::span<const std::string_view> names, std::span<size_t> places)
{
    if (names.size() > HeaderIndex::fetched) throw std::logic_error("more names than are looked up at once");
    // a name that repeats the one before it is not looked up again
    std::array<std::string_view, HeaderIndex::fetched> asked;
    std::array<HeaderIndex::Found, HeaderIndex::fetched> found;
    std::array<uint8_t, HeaderIndex::fetched> which{};
    size_t count = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0 && same(names[i], names[i - 1])) {
            which[i] = which[i - 1];
            continue;
        }
        which[i] = uint8_t(count);
        asked[count++] = names[i];
    }
    _index.positions(std::span(asked.data(), count), std::span(found.data(), count));
    std::array<uint32_t *, HeaderIndex::fetched> counts{};
    for (size_t k = 0; k < count; ++k)
        if (!found[k].places.empty()) taken(found[k].id);
    for (size_t k = 0; k < count; ++k) {
        counts[k] = found[k].places.empty() ? &_absent : &_taken[found[k].id];
        __builtin_prefetch(counts[k]);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const HeaderIndex::Places lines = found[which[i]].places;
        uint32_t &taken = *counts[which[i]];
        places[i] = taken < lines.size() ? lines[taken++] : std::string::npos;
    }
}

std::optional<Line> ShrinkingHeader::take(std::string_view name)
{
    const size_t place = takePlace(name);
    if (place == std::string::npos) return std::nullopt;
    return _header.line(place);
}

size_t ShrinkingHeader::count(std::string_view name) const { return _index.positions(name).size(); }

NakedSignature::NakedSignature(const char *text, size_t length) { append(text, length, _text); }

void NakedSignature::append(const char *text, size_t length, std::string &out)
{
    // start of a tag, in a tag name, after a leading "b", in a value, in the b= value
    enum State { start, tagName, afterB, inValue, inB };
    State state = start;
    out.reserve(out.size() + length);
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
                out.append(text + copied, i + 1 - copied);
            } else if (!space(c)) {
                state = tagName;
            }
            break;
        case inValue:
        case inB: break;
        }
    }
    if (state != inB) out.append(text + copied, length - copied);
}

}
