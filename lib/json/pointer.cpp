/*
 * Parses JSON pointer text into decoded tokens and walks Values with them. The constructor splits
 * the text at each slash into Parts. Each Part reads, tests or removes what its token names in one
 * object or array, and Pointer::apply and match apply the parts in turn from the document down.
 */
#include "json/pointer.h"

#include <climits>
#include <stdexcept>

namespace Zorvane::JSON {

namespace {

constexpr const char *invalidPointer = "Invalid JSON pointer";
constexpr int decimalBase = 10;

}

Pointer::Part::Part(const char *text, size_t length)
{
    // Each part begins at a slash, so text that does not start with "/" throws here.
    if (length == 0 || text[0] != '/') throw std::runtime_error(invalidPointer);
    _token.assign(text + 1, length - 1);
    // "~1" first, so that "~01" decodes to "~1" and not to "/"
    replace("~1", 2, "/", 1);
    replace("~0", 2, "~", 1);
}

int Pointer::Part::index() const
{
    if (_token.empty()) return 0;
    // A leading zero makes the token no index: "01" gives -1, while "0" gives 0.
    if (_token[0] == '0') return _token.size() == 1 ? 0 : -1;
    long long value = 0;
    for (char c : _token) {
        if (c < '0' || c > '9') return -1;
        // Digits stop being added once the value passes INT_MAX, which keeps it within long long;
        // "3000000000" yields INT_MAX.
        if (value <= INT_MAX) value = value * decimalBase + (c - '0');
    }
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

void Pointer::Part::replace(const char *search, size_t searchLength, const char *replacement, size_t replacementLength)
{
    if (searchLength == 0) return;
    size_t position = 0;
    while ((position = _token.find(search, position, searchLength)) != std::string::npos) {
        _token.replace(position, searchLength, replacement, replacementLength);
        // Moving past the replacement keeps it from being searched again: "~00" gives "~0", not
        // "~".
        position += replacementLength;
    }
}

Value Pointer::Part::apply(const Value &value) const
{
    switch (value.type()) {
    case Type::Object: return value.get(_token.c_str());
    case Type::Array: {
        // "-" names the place after the last element, which holds nothing to read.
        int position = append() ? -1 : index();
        if (position < 0 || static_cast<size_t>(position) >= value.size()) return Value();
        return Value::adopt(function::get(function::array_get_idx(value.object(), position)));
    }
    default: return Value();
    }
}

bool Pointer::Part::match(const Value &value) const
{
    switch (value.type()) {
    case Type::Object: return function::object_get_ex(value.object(), _token.c_str(), nullptr);
    case Type::Array: {
        int position = append() ? -1 : index();
        return position >= 0 && static_cast<size_t>(position) < value.size();
    }
    default: return false;
    }
}

bool Pointer::Part::remove(const Value &value) const
{
    if (!match(value)) return false;
    if (value.type() != Type::Object) return value.erase(static_cast<size_t>(index()));
    function::object_del(value.object(), _token.c_str());
    return true;
}

Pointer::Pointer(const char *text, size_t length)
{
    size_t start = 0;
    while (start < length) {
        // The scan for the next slash starts just after this one. An empty text gives no parts,
        // and "/a/0" gives "/a" and "/0".
        size_t end = start + 1;
        while (end < length && text[end] != '/') ++end;
        _parts.emplace_back(text + start, end - start);
        start = end;
    }
}

bool Pointer::above(const Pointer &other) const
{
    // Only a proper prefix counts: "/a" is above "/a/b" but not above "/a" itself.
    if (_parts.size() >= other._parts.size()) return false;
    for (size_t i = 0; i < _parts.size(); ++i) {
        if (_parts[i].token() != other._parts[i].token()) return false;
    }
    return true;
}

Value Pointer::apply(const Value &document) const
{
    Value current = document;
    for (const auto &part : _parts) {
        if (current.isNull()) break;
        current = part.apply(current);
    }
    return current;
}

bool Pointer::match(const Value &document) const
{
    Value current = document;
    for (const auto &part : _parts) {
        Value next = part.apply(current);
        // A null result still counts when the member exists and holds null; otherwise the path is
        // missing.
        if (next.isNull() && !part.match(current)) return false;
        current = std::move(next);
    }
    return true;
}

}
