/*
 * Implements filters that are JSON pointers whose "*" tokens stand for every array element. find()
 * walks the document token by token and builds concrete pointer texts bottom up as suffixes, then
 * turns them into Pointer objects. A filter without wildcards is answered by its plain pointer.
 * remove() walks the same branches but erases each match from the container the walk holds,
 * descending only where tokens select. list() turns a blank-separated option into filters and
 * prefixes any parse error.
 */
#include "fennic/wildcard_pointer.h"

#include <stdexcept>

using Zorvane::JSON::Pointer;
using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

constexpr const char *wildcardToken = "*";
constexpr char filterSeparator = ' ';
constexpr const char *filterListError = "Could not parse filter list: ";

// a member name as a pointer token: "~" as "~0", then "/" as "~1"
void appendToken(std::string &text, const std::string &token)
{
    text.push_back('/');
    for (char c : token) {
        if (c == '~') text.append("~0");
        else if (c == '/') text.append("~1");
        else text.push_back(c);
    }
}

// an array position as a pointer token: decimal, or "-" for every position
void appendPosition(std::string &text, size_t position, bool dash)
{
    text.push_back('/');
    if (dash) text.push_back('-');
    else text.append(std::to_string(position));
}

}

// Only a token exactly equal to "*" sets _wildcard; a token such as "*a" stays a member name.
WildcardPointer::WildcardPointer(const char *text, size_t length) : _pointer(text, length), _wildcard(false)
{
    for (const auto &part : _pointer.parts()) {
        if (part.token() == wildcardToken) _wildcard = true;
    }
}

std::vector<WildcardPointer> WildcardPointer::list(const std::string &text)
{
    std::vector<WildcardPointer> filters;
    try {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(filterSeparator, start);
            if (end == std::string::npos) end = text.size();
            filters.emplace_back(text.data() + start, end - start);
            start = end + 1;
        }
    } catch (const std::runtime_error &error) {
        throw std::runtime_error(std::string(filterListError) + error.what());
    }
    return filters;
}

bool WildcardPointer::find(const Value &document, std::vector<Pointer> &result, bool dash) const
{
    // A caller must pass an empty vector; otherwise nothing is searched.
    if (!result.empty()) return false;
    if (!_wildcard) {
        // Without wildcards the stored pointer itself is the one result, when it matches.
        if (!_pointer.match(document)) return false;
        result.push_back(_pointer);
        return true;
    }
    std::vector<std::string> texts;
    // On no match result stays empty.
    if (!find_recursive(document, 0, texts, dash)) return false;
    result.reserve(texts.size());
    for (const auto &text : texts) result.emplace_back(text);
    return true;
}

bool WildcardPointer::find_recursive(const Value &value, size_t index, std::vector<std::string> &texts, bool dash) const
{
    const auto &parts = _pointer.parts();
    // Past the last token one empty suffix is returned: the match is the value itself, and each
    // caller prepends its own token.
    if (index == parts.size()) {
        texts.emplace_back();
        return true;
    }
    const auto &part = parts[index];
    std::vector<std::string> children;
    if (part.token() != wildcardToken) {
        if (!part.match(value)) return false;
        if (!find_recursive(part.apply(value), index + 1, children, dash)) return false;
        for (const auto &child : children) {
            std::string text;
            appendToken(text, part.token());
            texts.push_back(text.append(child));
        }
        return true;
    }
    // A wildcard matches arrays only; an object's members are never enumerated.
    if (value.type() != Type::Array) return false;
    bool found = false;
    for (size_t position = 0, size = value.size(); position < size; ++position) {
        children.clear();
        if (!find_recursive(value.element(position), index + 1, children, dash)) continue;
        found = true;
        for (const auto &child : children) {
            std::string text;
            appendPosition(text, position, dash);
            texts.push_back(text.append(child));
        }
    }
    return found;
}

size_t WildcardPointer::remove(const Value &document, const std::atomic<bool> *stop) const
{
    // The empty pointer would select the whole document, which is left alone; the check also
    // guarantees parts()[index] below has at least one token.
    if (_pointer.empty() || document.isNull()) return 0;
    return remove_below(document, 0, stop);
}

size_t WildcardPointer::remove_below(const Value &value, size_t index, const std::atomic<bool> *stop) const
{
    const auto &part = _pointer.parts()[index];
    const bool last = index + 1 == _pointer.parts().size();
    if (part.token() != wildcardToken) {
        // At the last named token the member or element is erased from value itself, counting 1
        // only if it existed.
        if (last) return part.remove(value) ? 1 : 0;
        // nothing lies below a member that holds null
        Value child = part.apply(value);
        return child.isNull() ? 0 : remove_below(child, index + 1, stop);
    }
    if (value.type() != Type::Array) return 0;
    const size_t size = value.size();
    if (last) {
        // the last element first: nothing behind it moves
        for (size_t position = size; position > 0; --position) value.erase(position - 1);
        // Returns the size before erasing: each element counts once.
        return size;
    }
    size_t removed = 0;
    for (size_t position = 0; position < size; ++position) {
        // a walk over a large array is where a filter spends its time
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
        // A stop ends the loop early; the count then covers only the removals made before it.
        removed += remove_below(value.element(position), index + 1, stop);
    }
    return removed;
}
