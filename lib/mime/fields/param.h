#pragma once
#include <memory>
#include <string>

#include "mime/fields/encodable.h"
#include "mime/fields/param_key.h"
#include "mime/fields/param_value.h"
#include "mime/fields/require.h"

namespace Zorvane::Mime {

/**
 *  One parameter: name=value. One parsed from a field points into the
 *  field's text, which must outlive it; one made from parts keeps its own
 *  copy of the name (as the copy a list gives of one of its parameters
 *  does). Its key points into it, so it is never copied or moved. A list
 *  keeps no Param: how it writes a parameter is ParamSplitter::write.
 */
class Param : public Encodable
{
private:
    // the name of a parameter made from parts; the key points into it
    std::unique_ptr<const std::string> _name;
    ParamKey _key;
    Require _require;
    ParamValue _value;

    size_t write(const Capabilities &capabilities, Filter::Result *result, bool persistent, size_t limit) const;

public:
    // parses name=value from the start of a text
    Param(const char *text, size_t length, bool strict);
    // what that constructor would throw for the text, or null when it reads
    // (and size is what it takes), without a throw
    static const char *refusal(const char *text, size_t length, bool strict, size_t &size);
    // throws "invalid key" when the name is not a parameter name
    Param(const char *name, std::string value);
    Param(const char *name, const char *value, size_t length);
    Param(const Param &) = delete;
    Param &operator=(const Param &) = delete;
    ~Param() override = default;

    const ParamKey &key() const { return _key; }
    std::string name() const { return std::string(_key.name(), _key.nameLength()); }
    const std::string &value() const { return _value.value(); }
    void value(std::string value) { _value.value(std::move(value)); }
    // the bytes consumed from the text
    size_t size() const { return _key.size() + 1 + _value.size(); }

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
};

}
