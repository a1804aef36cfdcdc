#include "fennic/message.h"

#include <new>
#include <stdexcept>

#include "browse/url/url.h"
#include "json/reader.h"
#include "json/writer.h"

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

// whether a stop was asked for
bool stopped(const std::atomic<bool> *stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

// The spaced text of a value; a stop that comes meanwhile refuses it as a read's would.
std::string json(const Value &value, const std::atomic<bool> *stop)
{
    try {
        return value.json(stop);
    } catch (const Zorvane::JSON::Writer::Stopped &) {
        throw Message::Refused({Zorvane::JSON::Reader::stopped, 0});
    }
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
    for (const auto &filter : filters) {
        if (stopped(stop)) throw Refused({Zorvane::JSON::Reader::stopped, 0});
        filter.remove(_body, stop);
    }
    _instruction.set("data", Value(json(_body, stop)));
    _text = json(_instruction, stop);
}
