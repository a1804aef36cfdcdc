#include "vestrel/preparation.h"

#include <algorithm>
#include <new>
#include <utility>

#include "json/pointer.h"
#include "vestrel/digest.h"

using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

// the stand-in result: one character, which nothing else in the text that
// writing it adds can hold ("results", brackets, commas and spaces)
constexpr char standIn = '0';
constexpr const char *results = "results";

// the document's text with the stand-in appended to "results" (made an array first when it is absent or not one)
std::string withStandIn(const Value &message)
{
    Value found = message[results];
    if (found.type() == Type::Array) {
        found.append(Value(0));
        std::string text = message.json();
        found.erase(found.size() - 1);
        return text;
    }
    Value array(Type::Array);
    array.append(Value(0));
    // a handle of the same document, which is an object
    Value document = message;
    const bool had = document.has(results);
    document.set(results, array);
    std::string text = document.json();
    // given back as it came: its old value in its old place, or no member at all
    if (had) document.set(results, found);
    else document.remove(Zorvane::JSON::Pointer("/results"));
    return text;
}

// where the two texts differ: the one with the stand-in holds it between before and after
void place(Preparation &preparation, const std::string &marked)
{
    const std::string &text = preparation.text;
    const size_t shorter = std::min(text.size(), marked.size());
    size_t prefix = 0;
    while (prefix < shorter && text[prefix] == marked[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < shorter - prefix && text[text.size() - 1 - suffix] == marked[marked.size() - 1 - suffix]) ++suffix;
    const std::string middle = marked.substr(prefix, marked.size() - suffix - prefix);
    const size_t at = middle.rfind(standIn);
    if (at == std::string::npos) return;
    preparation.placed = true;
    preparation.at = prefix;
    preparation.removed = text.size() - suffix - prefix;
    preparation.before = middle.substr(0, at);
    preparation.after = middle.substr(at + 1);
}

// the place of a result told as the text's own parts: at, removed, before, after
void place(Preparation &preparation, size_t at, size_t removed, const char *before, const char *after)
{
    preparation.placed = true;
    preparation.at = at;
    preparation.removed = removed;
    preparation.before = before;
    preparation.after = after;
}

// The place of a result read off the one writing of the document, in the
// writer's spacing ("[ ]", "[ a, b ]", "{ }", "{ "a": 1 }"): false when
// it cannot be, and the document is written once more with a stand-in.
bool placedByWriting(Preparation &preparation, const Value &message, const Value &found, size_t begin, size_t end)
{
    const std::string &text = preparation.text;
    if (found.isNull()) {
        // a member that holds JSON null has no place of its own in the writing
        if (message.has(results)) return false;
        if (text == "{ }") place(preparation, 1, 1, " \"results\": [ ", " ] ");
        else place(preparation, text.size() - 2, 0, ", \"results\": [ ", " ]");
        return true;
    }
    if (end <= begin + 2 || end > text.size()) return false;
    if (found.type() != Type::Array) place(preparation, begin, end - begin, "[ ", " ]");
    else if (found.size() == 0) place(preparation, begin + 1, 1, " ", " ");
    else place(preparation, end - 2, 0, ", ", "");
    return true;
}

void members(Preparation &preparation, const Value &message)
{
    preparation.url = message["url"].text();
    const Value sign = message["sign"];
    preparation.signId = sign["id"].text();
    preparation.signKey = sign["key"].text();
    const Value connections = message["connections"];
    preparation.hasConnections = connections.type() == Type::Int;
    preparation.connections = static_cast<uint64_t>(connections.numeric());
    const Value found = message[results];
    preparation.results = found.type() == Type::Array ? found.size() : 0;
    message["headers"].members([&](const char *name, const Value &value) {
        if (value.type() == Type::String)
            preparation.headers.emplace_back(name, std::string(value.c_str(), value.size()));
    });
}

// the request body, when memory allows it now, and its digest when the call is signed
void buildBody(Preparation &preparation, const Value &message, bool digested)
{
    try {
        preparation.body = RequestBody::build(message, preparation.contentType, preparation.size.bytes);
        preparation.built = true;
    } catch (const std::bad_alloc &) {
        // the call makes it when it writes its request, and runs out of memory
        // there as a call that is no attempt, if memory is still short
        std::string().swap(preparation.body);
        return;
    }
    if (!digested) return;
    try {
        preparation.digest = Digest(preparation.body.data(), preparation.body.size()).value();
    } catch (...) {
        // the call makes it when it signs, and fails there as a signing that failed
        std::string().swap(preparation.digest);
    }
}

}

Preparation Preparation::of(const Value &message, size_t bodyLimit, bool signing)
{
    Preparation preparation;
    members(preparation, message);
    preparation.size = RequestBody::measure(message);
    const bool digested = signing || !preparation.signId.empty() || !preparation.signKey.empty();
    if (!preparation.size.passes(bodyLimit)) buildBody(preparation, message, digested);
    if (message.type() != Type::Object) {
        preparation.text = message.json();
        return preparation;
    }
    const Value found = message[::results];
    size_t begin = 0;
    size_t end = 0;
    bool seen = false;
    preparation.text = found.isNull() ? message.json() : message.json(found, begin, end, seen);
    if ((!found.isNull() && !seen) || !placedByWriting(preparation, message, found, begin, end))
        place(preparation, withStandIn(message));
    return preparation;
}

std::string Preparation::with(const std::string &result) const
{
    if (!placed) return text;
    std::string joined;
    joined.reserve(text.size() - removed + before.size() + result.size() + after.size());
    joined.append(text, 0, at).append(before).append(result).append(after).append(text, at + removed);
    return joined;
}

PublishedText Preparation::published(std::shared_ptr<const std::string> text, const std::string &result) const
{
    if (!placed) return PublishedText(std::move(text));
    std::string middle;
    middle.reserve(before.size() + result.size() + after.size());
    middle.append(before).append(result).append(after);
    return PublishedText(std::move(text), at, removed, std::move(middle));
}
