/*
 * Builds one parameter either by parsing name=value from a field's text or from a name and value
 * given apart. It writes the parameter through ParamSplitter::write, with a column limit taken
 * from the capabilities. The parsing constructor and refusal take the same steps in the same
 * order: key, then '=', then value.
 */
#include "mime/fields/param.h"

#include <stdexcept>

#include "mime/fields/param_splitter.h"

namespace Zorvane::Mime {

namespace {

std::unique_ptr<const std::string> copied(const char *name)
{
    if (!name) throw std::runtime_error("invalid key");
    return std::make_unique<const std::string>(name);
}

std::string literal(const char *value, size_t length)
{
    if (!value) throw std::invalid_argument("nullptr is not allowed");
    return std::string(value, length);
}

ParamKey wholeKey(const std::string &name)
{
    ParamKey key(name.data(), name.size());
    // A name whose key covers only part of it is refused rather than cut short.
    if (key.size() != name.size()) throw std::runtime_error("invalid key");
    return key;
}

}

// Members are set up in declaration order, key first, and the value starts one byte past the key,
// after the '=' that _require checks.
Param::Param(const char *text, size_t length, bool strict)
    : _key(text, length), _require(text, length, _key.size(), '='),
      _value(_key, text + _key.size() + 1, length - _key.size() - 1, strict)
{}

const char *Param::refusal(const char *text, size_t length, bool strict, size_t &size)
{
    if (!ParamKey::starts(text, length)) return "invalid parameter key";
    const ParamKey key(text, length);
    // A text that ends at the key, or has any byte other than '=' right after it, gives "missing
    // =".
    if (key.size() >= length || text[key.size()] != '=') return "missing =";
    const size_t start = key.size() + 1;
    const char *fault = ParamValue::refusal(key, text + start, length - start, strict, size);
    // The value's size counts from after the '=', so the key and the '=' are added: a key of 7
    // bytes and a value of 5 give 13.
    size += start;
    return fault;
}

// The name is copied first so the key can point into the copy, which is why _name is declared
// before _key.
Param::Param(const char *name, std::string value)
    : _name(copied(name)), _key(wholeKey(*_name)), _value(std::move(value))
{}

Param::Param(const char *name, const char *value, size_t length)
    : _name(copied(name)), _key(wholeKey(*_name)), _value(literal(value, length))
{}

size_t Param::write(const Capabilities &capabilities, Filter::Result *result, bool persistent, size_t limit) const
{
    (void)capabilities;
    const std::string &value = _value.value();
    // Only the key's name and the value's text reach the splitter, together with the limit.
    return ParamSplitter::write(result, _key.name(), _key.nameLength(), value.data(), value.size(), limit, persistent);
}

size_t Param::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    // The plain form uses the full preferred length as its limit.
    return write(capabilities, result, persistent, capabilities.preferred());
}

size_t Param::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    // the line-length form keeps one column in reserve
    return write(capabilities, result, persistent, capabilities.preferred() - 1);
}

}
