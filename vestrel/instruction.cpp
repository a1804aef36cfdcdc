#include "vestrel/instruction.h"

#include <cstring>

#include "browse/connection/request_syntax.h"
#include "network/http_success.h"

using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

// the real path of the key file an instruction names, or empty when it names none
std::string keyFile(const Value &sign, const KeyDirectory &keys)
{
    if (sign["id"].text().empty() && sign["key"].text().empty()) return std::string();
    return keys.resolve(sign["key"].text());
}

// the value's text and its size: a string's bytes, the JSON text of others
void pair(const Instruction::Pair &callback, const std::string &name, const Value &value)
{
    if (value.isNull() || value.type() == Type::String) return callback(name, value.c_str(), value.size());
    const std::string json = value.json();
    callback(name, json.c_str(), json.size());
}

bool headerSafe(const char *text, size_t size) { return strlen(text) == size && strpbrk(text, "\r\n") == nullptr; }

}

Instruction::Instruction(Parent *parent, Value message, uint64_t deliveryTag, const KeyDirectory &keys)
    : _parent(parent), _message(std::move(message)), _data(_message["data"]),
      _key(_message["sign"]["id"].text(), keyFile(_message["sign"], keys)), _url(_message["url"].text()),
      _settlement(std::make_shared<Settlement>(parent, deliveryTag))
{}

Instruction::Settlement::~Settlement()
{
    try {
        if (_requeue) _parent->onRequeued(_deliveryTag);
        else _parent->onDestructed(_deliveryTag);
    } catch (...) {}
}

Instruction::~Instruction()
{
    // a requeued delivery comes again and is attempted anew: its result now would only be a repeat
    try {
        if (_result.type() == Type::Object && !_settlement->requeued())
            _parent->onProcessed(_message, success(), _settlement);
    } catch (...) {}
    // settles now, unless a publication still holds it
    _settlement.reset();
}

void Instruction::result(const char *name, const Value &value)
{
    if (_result.type() != Type::Object) {
        _result = Value(Type::Object);
        Value results = _message["results"];
        if (results.type() != Type::Array) {
            results = Value(Type::Array);
            _message.set("results", results);
        }
        results.append(_result);
    }
    _result.set(name, value);
}

bool Instruction::success() const
{
    // a response that arrived whole but ended in a failure (a lost connection) is no success
    if (_result.has("error")) return false;
    Value code = _result["code"];
    if (code.isNull()) return false;
    return Zorvane::Network::httpSuccess(code.numeric());
}

uint64_t Instruction::connections(uint64_t fallback) const
{
    Value value = _message["connections"];
    return value.type() == Type::Int ? static_cast<uint64_t>(value.numeric()) : fallback;
}

size_t Instruction::headers(const Header &callback, const Skipped &skipped) const
{
    size_t count = 0;
    _message["headers"].members([&](const char *name, const Value &value) {
        if (value.type() != Type::String) return;
        const char *reason = nullptr;
        if (!Zorvane::Browse::RequestSyntax::token(name, strlen(name))) reason = "the name is no token";
        else if (!headerSafe(value.c_str(), value.size())) reason = "the value holds CR, LF or NUL";
        if (reason) {
            if (skipped) skipped(name, reason);
            return;
        }
        callback(name, value.c_str());
        ++count;
    });
    return count;
}

void Instruction::members(const Pair &callback) const
{
    _data.members([&](const char *name, const Value &value) {
        switch (value.type()) {
        case Type::Object:
            value.members([&](const char *member, const Value &inner) {
                pair(callback, std::string(name) + "[" + member + "]", inner);
            });
            break;
        case Type::Array:
            for (size_t i = 0; i < value.size(); ++i) pair(callback, std::string(name) + "[]", value.element(i));
            break;
        default: pair(callback, name, value);
        }
    });
}
