#include "fennic/message.h"

#include <new>
#include <stdexcept>

#include "browse/url/url.h"
#include "json/reader.h"

using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

constexpr const char *jsonContentType = "application/json";

// where the value of a text starts: behind the white space JSON allows before it
size_t valueStart(const char *data, size_t size)
{
    size_t at = 0;
    while (at < size && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r')) ++at;
    return at;
}

}

Message::Message(const char *data, size_t size, const Zorvane::Browse::Url &endpoint,
                 const std::vector<WildcardPointer> &filters, const std::atomic<bool> *stop)
    : _instruction(Type::Object)
{
    Zorvane::JSON::Reader reader({data ? data : "", data ? size : 0});
    reader.stopWhen(stop);
    _body = Value::adopt(reader.read());
    Zorvane::JSON::Refusal refusal = reader.refusal();
    // want of memory is no fault of the text
    if (refusal.is(Zorvane::JSON::Reader::noMemory)) throw std::bad_alloc();
    if (_body.isNull() && !refusal) refusal = {nullBody, valueStart(data, size)};
    if (_body.isNull()) throw Refused(refusal);
    _instruction.set("url", Value(endpoint.str()));
    _instruction.set("content-type", Value(jsonContentType));
    for (const auto &filter : filters) filter.remove(_body);
    _instruction.set("data", Value(_body.json()));
    _text = _instruction.json();
}
