#include "fennic/message.h"

#include <stdexcept>
#include <string_view>

#include "browse/url/url.h"
#include "json/function.h"

using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

constexpr const char *jsonContentType = "application/json";

// libfastjson's default text of a value (JSON text, also for a string), held
// by the value until it changes or goes
std::string_view jsonText(const Value &value)
{
    const char *text = Zorvane::JSON::function::to_json_string(value.object());
    if (!text) throw std::runtime_error("could not write JSON");
    return text;
}

}

Message::Message(const char *data, size_t size, const Zorvane::Browse::Url &endpoint,
                 const std::vector<WildcardPointer> &filters)
    : _instruction(Type::Object), _body(Value::parse(data, size))
{
    if (_body.isNull()) throw std::runtime_error("invalid json");
    _instruction.set("url", Value(endpoint.str()));
    _instruction.set("content-type", Value(jsonContentType));
    for (const auto &filter : filters) filter.remove(_body);
    const std::string_view filtered = jsonText(_body);
    _instruction.set("data", Value(filtered.data(), filtered.size()));
}

std::string_view Message::text() const { return jsonText(_instruction); }
