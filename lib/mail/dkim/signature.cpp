#include "mail/dkim/signature.h"

#include <algorithm>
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

// the tag that asks for reports: kept beside the names a strict reading allows
constexpr std::string_view reportTag = "r";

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
    size_t position = 0;
    while (position < length) {
        // where the reader that fails started
        size_t cursor = position;
        try {
            position = readTag(text, length, cursor, strict, arc, skipped);
        } catch (const DuplicateName &) {
            throw;
        } catch (const std::runtime_error &) {
            if (_tags.empty() && cursor >= length) throw;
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
    _origin = text;
    auto i = _tags.find("i");
    if (!arc && i != _tags.end()) _auid = i->second;
    else if (_tags.count("d")) _auid = "@" + _tags.at("d");
    if (!strict || arc) return;
    if (!complete()) throw std::runtime_error("header is incomplete");
    // a later format version may mean other rules: only this one is read
    if (version() != signatureVersion) throw std::runtime_error("unsupported version");
    if (!expiration().empty() && !timestamp().empty() && !later(expiration(), timestamp()))
        throw std::runtime_error("expiration is not after timestamp");
}

size_t DkimSignature::readTag(const char *text, size_t length, size_t &cursor, bool strict, bool arc,
                              DkimTagNames &skipped)
{
    size_t position = cursor = skipSpace(text, length, cursor);
    const size_t nameAt = position;
    const std::string_view name(text + position, DkimTagName::measure(text + position, length - position));
    position += name.size();
    // a tag this reader does not know is ignored, also in strict mode: a
    // signer may add tags that later versions define. Its value is read by
    // the generic rule and not kept: only its name stays, as an offset,
    // since a name given twice is refused all the same.
    const bool kept = DkimTagName::known(name) || name == reportTag;
    if (kept) {
        // h= and z= are kept apart from the other tags: named twice, they are a duplicate too
        const bool listed =
            (name == "h" || name == "z") && std::find(_names.begin(), _names.end(), name) != _names.end();
        if (listed || _tags.count(std::string(name))) throw DuplicateName();
    } else if (!name.empty() && !skipped.add(nameAt, name.size())) {
        throw DuplicateName();
    }
    position = cursor = skipSpace(text, length, position);
    if (position >= length || text[position] != '=') throw missing("=");
    // a name begins with a letter: "=" alone is no tag
    if (name.empty()) throw missing("tag name");
    position = cursor = skipSpace(text, length, position + 1);
    if (!kept) return skipSpace(text, length, position + DkimTagValue::skip(text + position, length - position));
    if (name == "h") {
        // the names stay in the copy of the value: none is copied again
        _fields = DkimHeaderFields(_read, position, length - position);
        position += _fields.consumed();
    } else if (name == "z") {
        position += DkimCopiedHeaderFields(text + position, length - position, _copied).consumed();
    } else {
        std::string value;
        // an ARC i= is an instance number, not an identity
        bool rules = strict && !(arc && name == "i");
        position += DkimTagValue(text + position, length - position, std::string(name), value, rules).consumed();
        // white space before the ";" that ends a tag is no part of its value
        while (!value.empty() && space(value.back())) value.pop_back();
        _tags.emplace(name, std::move(value));
    }
    _names.emplace_back(name);
    return skipSpace(text, length, position);
}

const std::string &DkimSignature::tag(const char *name) const
{
    auto found = _tags.find(name);
    return found == _tags.end() ? empty_string() : found->second;
}

bool DkimSignature::complete() const
{
    for (const char *name : {"v", "a", "b", "bh", "d", "s"})
        if (!_tags.count(name)) return false;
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
            if (parsed._tags == _tags) return line.value();
        } catch (const std::exception &) {
            // a line that does not parse is not the one this was read from
        }
    }
    return empty_value();
}

void DkimSignature::set(const std::string &name, std::string value)
{
    forget();
    if (!_tags.count(name)) _names.push_back(name);
    _tags[name] = std::move(value);
}

void DkimSignature::forget()
{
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
    if (std::find(_names.begin(), _names.end(), "h") == _names.end()) _names.emplace_back("h");
}

size_t DkimSignature::writeValue(const std::string &name, const Capabilities &capabilities, Filter::Result *result,
                                 bool persistent) const
{
    if (name == "h") return _fields.encode(capabilities, result, persistent);
    if (name == "z") {
        size_t written = 0;
        for (size_t i = 0; i < _copied.size(); ++i) {
            if (i > 0) written += result->append("|", 1, true);
            written += result->append(escaped(_copied[i]));
        }
        return written;
    }
    if (name == "q") return result->append(escaped(_tags.at(name)));
    const std::string &value = _tags.at(name);
    return result->append(value.data(), value.size(), persistent);
}

size_t DkimSignature::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    size_t written = 0;
    for (size_t i = 0; i < _names.size(); ++i) {
        if (i > 0) written += result->append("; ", 2, true);
        written += result->append(_names[i].data(), _names[i].size(), persistent);
        written += result->append("=", 1, true);
        written += writeValue(_names[i], capabilities, result, persistent);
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
