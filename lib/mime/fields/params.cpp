#include "mime/fields/params.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include <strings.h>

#include "filter/converters.h"
#include "mime/fields/mess.h"
#include "mime/fields/param_charset.h"
#include "mime/fields/param_decoder.h"
#include "mime/fields/param_splitter.h"
#include "mime/fields/partial_params.h"
#include "mime/fields/whitespace.h"
#include "toolbox/huge_pages.h"

namespace Zorvane::Mime {

namespace {

constexpr char separator[] = "; ";
constexpr size_t separatorSize = sizeof(separator) - 1;

/**
 *  Reads a list in one pass: accept(start, left, size) gets each parameter
 *  that reads (the text from where it starts, and the bytes it takes) and
 *  tells whether it took it; one that does not read, or that it did not
 *  take, is stepped over by its position to the next semicolon, at no
 *  exception.
 */
template <typename Accept> void readList(const char *text, size_t length, bool strict, Accept accept)
{
    size_t position = 0;
    while (position < length) {
        const char *fault = nullptr;
        const size_t blank = Whitespace::measure(text + position, length - position, true, fault);
        if (fault == nullptr) {
            position += blank;
            size_t size = 0;
            fault = Param::refusal(text + position, length - position, strict, size);
            if (fault == nullptr && accept(text + position, length - position, size)) position += size;
            else fault = "refused";
        }
        if (fault != nullptr) position += Mess(text + position, length - position, ";").size();
        fault = nullptr;
        position += Whitespace::measure(text + position, length - position, true, fault);
        if (fault != nullptr || position >= length || text[position] != ';') break;
        ++position;
    }
}

}

/**
 *  Makes the entries of a list from its text: a parameter not sectioned
 *  straight away, sections through PartialParams when the text is read.
 *  Owned by the constructor, for its time.
 */
class Params::Reader
{
private:
    Params &_params;
    PartialParams _partial;
    // an extended value that had something to unescape, before it is decoded
    std::string _scratch;
    // the name of its charset, kept for the next
    std::string _charset;

    // decodes an extended value into the store; false when its charset is not one to decode from
    bool decode(const ParamSpan &raw, ParamSpan &decoded);

public:
    explicit Reader(Params &params) : _params(params), _partial(params._text, &params._store, &params._entries) {}

    void reserve(size_t sections) { _partial.reserve(sections); }
    // a parameter its refusal let through, at an offset of the text, of that size; false when it does not read
    bool read(size_t offset, size_t left, size_t size);
    void finish() { _partial.join(); }
};

bool Params::Reader::decode(const ParamSpan &raw, ParamSpan &decoded)
{
    const char *value = (raw.stored() ? _scratch.data() : _params._text) + raw.offset();
    const size_t length = raw.length();
    if (ParamCharset::fault(value, length) != nullptr) return false;
    const ParamCharset charset(value, length);
    _charset.assign(value, charset.nameLength());
    std::string &store = _params._store;
    const size_t start = store.size();
    {
        ParamDecoder decoder(_charset, &store, ParamDecoder::limit(length));
        if (!decoder.opened()) return false;
        decoder.process(value + charset.data(), length - charset.data());
        decoder.finish();
        // a value that grows past what it may become is refused, and none of it kept
        if (decoder.passed()) {
            store.resize(start);
            return false;
        }
    }
    decoded = ParamSpan(start, store.size() - start, true);
    return true;
}

bool Params::Reader::read(size_t offset, size_t left, size_t size)
{
    const ParamKey key(_params._text + offset, left);
    const size_t value = offset + key.size() + 1;
    const size_t valueSize = size - key.size() - 1;
    if (key.sectioned()) {
        _partial.add(key, offset, value, valueSize);
        return true;
    }
    ParamEntry entry{ParamSpan(offset, key.nameLength(), false), ParamSpan()};
    if (key.extended()) {
        _scratch.clear();
        if (!decode(ParamSpan::value(_params._text, value, valueSize, _scratch), entry.value)) return false;
    } else {
        entry.value = ParamSpan::value(_params._text, value, valueSize, _params._store);
    }
    _params._entries.push_back(entry);
    return true;
}

Params::Params(const char *text, size_t length, bool strict) : _text(text)
{
    if (!text) return;
    length = std::min(length, ParamSpan::largest);
    // the list is one message to the converters of its values
    const Filter::Converters::Scope charsets(text);
    // counted first, so that the entries and the sections are each one block of the size they take
    size_t plain = 0, sections = 0, zeros = 0;
    readList(text, length, strict, [&](const char *start, size_t left, size_t) {
        const ParamKey key(start, left);
        if (!key.sectioned()) ++plain;
        else ++sections;
        if (key.sectioned() && key.section() == 0) ++zeros;
        return true;
    });
    _entries.reserve(plain + zeros);
    Toolbox::preferHugePages(_entries.data(), _entries.capacity() * sizeof(ParamEntry));
    Reader reader(*this);
    reader.reserve(sections);
    readList(text, length, strict, [&](const char *start, size_t left, size_t size) {
        return reader.read(size_t(start - text), left, size);
    });
    reader.finish();
}

bool Params::holds(const char *text, size_t length, bool strict, const char *name)
{
    const size_t size = std::strlen(name);
    bool held = false;
    readList(text, length, strict, [&](const char *start, size_t left, size_t) {
        const ParamKey key(start, left);
        // a later section joins the first, or is dropped without it
        held = held || (key.equals(name, size) && (!key.sectioned() || key.section() == 0));
        return true;
    });
    return held;
}

std::string_view Params::view(const ParamSpan &span) const
{
    return {(span.stored() ? _store.data() : _text) + span.offset(), span.length()};
}

const ParamEntry *Params::find(std::string_view name) const
{
    for (const ParamEntry &entry : _entries) {
        const std::string_view candidate = view(entry.name);
        if (candidate.size() == name.size() && strncasecmp(candidate.data(), name.data(), name.size()) == 0)
            return &entry;
    }
    return nullptr;
}

ParamEntry *Params::find(std::string_view name)
{
    return const_cast<ParamEntry *>(static_cast<const Params *>(this)->find(name));
}

std::shared_ptr<Param> Params::parameter(const char *name) const
{
    const ParamEntry *entry = name ? find(name) : nullptr;
    if (!entry) return nullptr;
    // a name read from a text is a whole parameter name: Param takes it
    const std::string copied(view(entry->name));
    return std::make_shared<Param>(copied.c_str(), std::string(view(entry->value)));
}

bool Params::contains(const char *name) const { return name && find(name); }

std::string Params::get(const char *name) const
{
    const ParamEntry *entry = name ? find(name) : nullptr;
    return entry ? std::string(view(entry->value)) : std::string();
}

bool Params::set(const char *name, const std::string &value)
{
    if (!name) return false;
    const size_t length = std::strlen(name);
    try {
        ParamEntry *existing = find(std::string_view(name, length));
        if (!existing && (!ParamKey::starts(name, length) || ParamKey(name, length).size() != length)) return false;
        // a value replaced stays in the store unused: set is the caller's, not a peer's
        const size_t start = _store.size();
        if (!existing) _store.append(name, length);
        _store.append(value);
        const ParamSpan stored(start + (existing ? 0 : length), value.size(), true);
        if (existing) existing->value = stored;
        else _entries.push_back({ParamSpan(start, length, true), stored});
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool Params::set(const char *name, const char *value)
{
    if (!value) return false;
    return set(name, std::string(value));
}

size_t Params::write(Filter::Result *result, size_t limit, bool persistent) const
{
    size_t count = 0;
    for (const ParamEntry &entry : _entries) {
        count += result->append(separator, separatorSize, true);
        const std::string_view name = view(entry.name), value = view(entry.value);
        count += ParamSplitter::write(result, name.data(), name.size(), value.data(), value.size(), limit, persistent);
    }
    return count;
}

size_t Params::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    return write(result, capabilities.preferred(), persistent);
}

size_t Params::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    // the line-length form keeps one column in reserve
    return write(result, capabilities.preferred() - 1, persistent);
}

}
