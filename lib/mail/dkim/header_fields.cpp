#include "mail/dkim/header_fields.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "mail/dkim/chars.h"
#include "mail/dkim/words.h"

namespace Zorvane::Mime {

using namespace DkimChars;

namespace {

// a byte a field name may hold, as DkimFieldname reads it
bool nameByte(char c) { return c >= 0x21 && c <= 0x7E && c != ':' && c != ';'; }

// the offsets are four bytes: a text beyond them holds no list that is read
constexpr size_t largestText = std::numeric_limits<uint32_t>::max();

}

DkimHeaderFields::DkimHeaderFields(const char *text, size_t length)
{
    // only the list itself is kept: what it consumes is copied once
    DkimHeaderFields scan(std::make_shared<std::string>(text, length), 0, length);
    _consumed = scan._consumed;
    scan._text->resize(_consumed);
    scan._text->shrink_to_fit();
    _text = std::move(scan._text);
    _starts = std::move(scan._starts);
}

DkimHeaderFields::DkimHeaderFields(std::shared_ptr<std::string> text, size_t offset, size_t length)
    : _text(std::move(text))
{
    read(offset, length);
}

void DkimHeaderFields::start(size_t offset)
{
    if (offset > largestText) throw std::length_error("h= list beyond 4 GiB");
    _starts.push_back(uint32_t(offset));
}

void DkimHeaderFields::read(size_t offset, size_t length)
{
    const char *base = _text->data();
    const char *text = base + offset;
    // names are separated by ":" and the list ends at a ";" at the latest:
    // room for all of them at once, so that a long list is never copied as it grows
    const void *semicolon = std::memchr(text, ';', length);
    const size_t span = semicolon ? size_t(static_cast<const char *>(semicolon) - text) : length;
    _starts.reserve(size_t(std::count(text, text + span, ':')) + 1);
    _consumed = readList(text, length, skipSpace(text, length, 0), ':', [&](const char *item, size_t left) {
        size_t end = 0;
        while (end < left && nameByte(item[end])) ++end;
        if (end == 0) throw std::runtime_error("field name requires at least one character");
        start(size_t(item - base));
        return end;
    });
    // a list broken early leaves no room kept for the names it did not hold
    if (_starts.capacity() > 2 * _starts.size() + 16) _starts.shrink_to_fit();
}

std::string_view DkimHeaderFields::operator[](size_t index) const
{
    const char *name = _text->data() + _starts[index];
    const size_t left = _text->size() - _starts[index];
    size_t end = 0;
    while (end < left && nameByte(name[end])) ++end;
    return {name, end};
}

std::vector<std::string> DkimHeaderFields::names() const
{
    std::vector<std::string> names;
    names.reserve(size());
    for (std::string_view name : *this) names.emplace_back(name);
    return names;
}

void DkimHeaderFields::add(std::string_view name)
{
    if (!_text) _text = std::make_shared<std::string>();
    // a text shared with a copy stays as that copy has it
    else if (_text.use_count() > 1) _text = std::make_shared<std::string>(*_text);
    if (!_text->empty()) _text->push_back(':');
    start(_text->size());
    _text->append(name);
}

size_t DkimHeaderFields::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    (void)capabilities;
    // columns are counted from the start of "h=", so a fold keeps each
    // line below the preferred length
    constexpr size_t foldColumn = 74;
    size_t column = 2, written = 0;
    for (size_t i = 0; i < size(); ++i) {
        const std::string_view name = (*this)[i];
        if (i > 0) {
            if (column >= foldColumn) {
                written += result->append(" :", 2, true);
                column = 1;
            } else if (column == foldColumn - 1) {
                written += result->append(": ", 2, true);
                column = 0;
            } else {
                written += result->append(":", 1, true);
                column += 1;
            }
        }
        if (column + name.size() > foldColumn) {
            written += result->append(" ", 1, true);
            column = name.size();
        } else {
            column += name.size();
        }
        written += result->append(name.data(), name.size(), persistent);
    }
    return written;
}

}
