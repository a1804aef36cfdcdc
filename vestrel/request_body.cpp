#include "vestrel/request_body.h"

#include "filter/string.h"
#include "filter/url_encode.h"
#include "vestrel/instruction.h"

using Zorvane::Filter::UrlEncode;
using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

constexpr char separator = '&';
constexpr char assignment = '=';
constexpr char keyOpen[] = "[";
constexpr char keyClose[] = "]";

void encode(std::string &body, const char *data, size_t size)
{
    Zorvane::Filter::String sink(&body);
    UrlEncode encoder(&sink);
    encoder.process(data, size, false);
    encoder.flush();
}

// the form body's size: each name measured once, however many pairs repeat it
class FormSize : public Instruction::Pairs
{
private:
    size_t _size = 0;
    size_t _name = 0;

public:
    size_t size() const { return _size; }

    void member(const char *name, size_t size) override { _name = UrlEncode::size(name, size); }

    void pair(const char *key, size_t keySize, const char *text, size_t size) override
    {
        if (text == nullptr) return;
        // a pair always writes its "=": the body is empty only before the first
        if (_size != 0) _size += sizeof separator;
        _size += _name + sizeof assignment + UrlEncode::size(text, size);
        if (key) _size += UrlEncode::size(keyOpen, 1) + UrlEncode::size(key, keySize) + UrlEncode::size(keyClose, 1);
    }
};

// the form body, written into room reserved for it: each name encoded once, then copied per pair
class FormText : public Instruction::Pairs
{
private:
    std::string &_body;
    std::string _name;

public:
    explicit FormText(std::string &body) : _body(body) {}

    void member(const char *name, size_t size) override
    {
        _name.clear();
        encode(_name, name, size);
    }

    void pair(const char *key, size_t keySize, const char *text, size_t size) override
    {
        if (text == nullptr) return;
        if (!_body.empty()) _body += separator;
        _body += _name;
        if (key) {
            encode(_body, keyOpen, 1);
            encode(_body, key, keySize);
            encode(_body, keyClose, 1);
        }
        _body += assignment;
        encode(_body, text, size);
    }
};

// the text a "data" that is no object is sent as: no data is sent as the text of JSON null
std::string text(const Value &data) { return data.isNull() ? data.json() : data.text(); }

}

bool RequestBody::form(const Value &message) { return form(message, message["data"]); }

bool RequestBody::form(const Value &message, const Value &data)
{
    // a member is found by a scan of the instruction's members: "data" is looked up once
    return data.type() == Type::Object || message["content-type"].isNull();
}

RequestBody::Size RequestBody::measure(const Value &message)
{
    const Value data = message["data"];
    if (!form(message, data)) return {data.type() == Type::String ? data.size() : text(data).size(), false};
    FormSize size;
    // "data" that is no object flattens to nothing: an empty form body
    Instruction::flatten(data, size);
    return {size.size(), true};
}

std::string RequestBody::build(const Value &message, std::string &contentType, size_t size)
{
    const Value data = message["data"];
    if (!form(message, data)) {
        contentType = message["content-type"].text();
        return text(data);
    }
    contentType = formType;
    std::string body;
    body.reserve(size);
    FormText writer(body);
    Instruction::flatten(data, writer);
    return body;
}
