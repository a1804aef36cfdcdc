#include "vestrel/instruction.h"

#include <cstring>
#include <new>

#include "browse/connection/request_syntax.h"
#include "json/reader.h"
#include "network/http_success.h"
#include "vestrel/memory_policy.h"

using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

// the real path of the key file an instruction names, or empty when it names none
std::string keyFile(const Preparation &prepared, const KeyDirectory &keys)
{
    if (prepared.signId.empty() && prepared.signKey.empty()) return std::string();
    return keys.resolve(prepared.signKey);
}

// the pairs told to a callback that takes whole names: a name is made once per member and key
class WholeNames : public RequestBody::Pairs
{
private:
    const Instruction::Pair &_callback;
    std::string _member;
    std::string _name;
    // _name is the member's name and "[]", which every element of an array shares
    bool _elementName = false;

public:
    explicit WholeNames(const Instruction::Pair &callback) : _callback(callback) {}

    void member(const char *name, size_t size) override
    {
        _member.assign(name, size);
        _elementName = false;
    }

    void pair(const char *key, size_t keySize, const char *text, size_t size) override
    {
        if (key == nullptr) return _callback(_member, text, size);
        if (keySize != 0 || !_elementName) _name.assign(_member).append("[").append(key, keySize).append("]");
        _elementName = keySize == 0;
        _callback(_name, text, size);
    }
};

bool headerSafe(const char *text, size_t size) { return strlen(text) == size && strpbrk(text, "\r\n") == nullptr; }

}

Instruction::Instruction(Parent *parent, Value message, uint64_t deliveryTag, const KeyDirectory &keys,
                         std::unique_ptr<Zorvane::Rabbit::MemoryCeiling::Claim> claim)
    : Instruction(parent, Preparation::of(message, RequestBody::defaultLimit), deliveryTag, keys, std::move(claim))
{
    _message = std::move(message);
    _kept = true;
}

Instruction::Instruction(Parent *parent, Preparation prepared, uint64_t deliveryTag, const KeyDirectory &keys,
                         std::unique_ptr<Zorvane::Rabbit::MemoryCeiling::Claim> claim, MemoryPolicy *memory,
                         const Zorvane::Rabbit::DeliveryTries::Delivery &delivery)
    : _parent(parent), _prepared(std::move(prepared)),
      _text(std::make_shared<const std::string>(std::move(_prepared.text))),
      _key(_prepared.signId, keyFile(_prepared, keys)), _url(_prepared.url),
      _settlement(std::make_shared<Settlement>(parent, deliveryTag, std::move(claim), memory, delivery))
{}

const Value &Instruction::message() const
{
    if (!_message.isNull() || _kept) return _message;
    // the text was written from a document read whole: it reads the same again, or memory ran out (std::bad_alloc)
    Zorvane::JSON::Refusal refusal;
    _message = Value::parse(_text->data(), _text->size(), refusal);
    if (_message.isNull()) throw std::bad_alloc();
    // this attempt's result joins the results of the earlier ones
    if (_result.type() == Type::Object) results().append(_result);
    return _message;
}

void Instruction::release() const
{
    if (!_kept) _message = Value();
}

std::string Instruction::text() const { return published()->whole(); }

std::shared_ptr<const PublishedText> Instruction::published() const
{
    if (_result.type() != Type::Object) return std::make_shared<const PublishedText>(_text);
    return std::make_shared<const PublishedText>(_prepared.published(_text, _result.json()));
}

uint64_t Instruction::attempts() const
{
    // a "results" that is no array is made one when a result joins it
    return _prepared.results + (_result.type() == Type::Object ? 1 : 0);
}

bool Instruction::takeBody(std::string &body, std::string &contentType, std::string &digest)
{
    if (!_prepared.built) return false;
    body = std::move(_prepared.body);
    contentType = std::move(_prepared.contentType);
    digest = std::move(_prepared.digest);
    dropBody();
    return true;
}

void Instruction::dropBody()
{
    _prepared.built = false;
    std::string().swap(_prepared.body);
}

Value Instruction::results() const
{
    Value results = _message["results"];
    if (results.type() != Type::Array) {
        results = Value(Type::Array);
        _message.set("results", results);
    }
    return results;
}

Instruction::Settlement::~Settlement()
{
    try {
        if (_handedOver) return;
        if (_requeue) {
            _parent->onRequeued(_deliveryTag);
            return;
        }
        if (_memory) _memory->settled(_delivery);
        _parent->onDestructed(_deliveryTag);
    } catch (...) {}
}

Instruction::Unfit Instruction::unfit()
{
    // published as its document's text should it come too often: the body it came as is gone, and
    // the text, shared with whatever publication still writes it, is never changed
    MemoryPolicy *memory = _settlement->memory();
    const Unfit unfit = memory ? memory->outOfMemory(_parent, _settlement->deliveryTag(), _settlement->delivery(),
                                                     *_text, _settlement->claimed(), MemoryPolicy::Door::call, _text)
                               : Unfit::requeued;
    if (unfit == Unfit::requeued) _settlement->requeue();
    else _settlement->handOver();
    return unfit;
}

void Instruction::report()
{
    // the text shared, the result its own small piece: nothing as large as the text is made on the loop
    _parent->onProcessed(published(), success(), _settlement);
}

Instruction::~Instruction()
{
    // a requeued delivery comes again and is attempted anew: its result now would only be a repeat
    try {
        if (_result.type() == Type::Object && !_settlement->requeued()) report();
    } catch (const std::bad_alloc &) {
        // no memory to write the result: the delivery comes again rather than go without its record,
        // counted against its text as a read that ran out of memory is, so that it does not for ever
        try {
            unfit();
        } catch (...) {
            _settlement->requeue();
        }
    } catch (...) {}
    // settles now, unless a publication still holds it
    _settlement.reset();
}

void Instruction::result(const char *name, const Value &value)
{
    if (_result.type() != Type::Object) {
        _result = Value(Type::Object);
        // a document built later appends it then
        if (!_message.isNull()) results().append(_result);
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
    return _prepared.hasConnections ? _prepared.connections : fallback;
}

size_t Instruction::headers(const Header &callback, const Skipped &skipped) const
{
    size_t count = 0;
    for (const auto &[name, value] : _prepared.headers) {
        const char *reason = nullptr;
        if (!Zorvane::Browse::RequestSyntax::token(name.data(), name.size())) reason = "the name is no token";
        else if (!headerSafe(value.c_str(), value.size())) reason = "the value holds CR, LF or NUL";
        if (reason) {
            if (skipped) skipped(name.c_str(), reason);
            continue;
        }
        callback(name.c_str(), value.c_str());
        ++count;
    }
    return count;
}

void Instruction::members(const Pair &callback) const
{
    WholeNames names(callback);
    RequestBody::flatten(data(), names);
}
