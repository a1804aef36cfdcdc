#include "vestrel/request_body.h"

#include <cstring>

#include "filter/string.h"
#include "filter/url_encode.h"
#include "json/processor.h"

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

// Tells the pairs of "data"'s members. The JSON text of a value that is no
// string is written into one buffer that every pair reuses: no heap block per element.
class Flattener
{
private:
    RequestBody::Pairs &_pairs;
    Zorvane::JSON::StringProcessor _json;

    // one pair with the value's text and its size: a string's bytes, the JSON text of others
    void pair(const char *key, const Value &value)
    {
        size_t keySize = key ? strlen(key) : 0;
        if (value.isNull() || value.type() == Type::String)
            return _pairs.pair(key, keySize, value.c_str(), value.size());
        _json.text.clear();
        value.dumpto(_json);
        _pairs.pair(key, keySize, _json.text.data(), _json.text.size());
    }

public:
    explicit Flattener(RequestBody::Pairs &pairs) : _pairs(pairs) {}

    void member(const char *name, const Value &value)
    {
        _pairs.member(name, strlen(name));
        switch (value.type()) {
        case Type::Object: value.members([&](const char *key, const Value &inner) { pair(key, inner); }); break;
        case Type::Array:
            for (size_t i = 0; i < value.size(); ++i) pair("", value.element(i));
            break;
        default: pair(nullptr, value);
        }
    }
};

// the form body's size: each name measured once, however many pairs repeat it
class FormSize : public RequestBody::Pairs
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
class FormText : public RequestBody::Pairs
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
    flatten(data, size);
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
    flatten(data, writer);
    return body;
}

void RequestBody::flatten(const Value &data, Pairs &pairs)
{
    Flattener flattener(pairs);
    data.members([&](const char *name, const Value &value) { flattener.member(name, value); });
}
