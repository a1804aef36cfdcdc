#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "json/function.h"

namespace Zorvane::JSON {

/**
 *  Holder of one reference to a libfastjson object; a null pointer is JSON
 *  null. Copies take another reference to the same object, so they share one
 *  document and see each other's changes. Not for concurrent use.
 */
class Data
{
protected:
    fjson_object *_object;

private:
    // the text c_str() last wrote for a value that is no string
    mutable std::unique_ptr<std::string> _text;

protected:
    // takes over a reference the caller owns
    explicit Data(fjson_object *object) : _object(object) {}

    void reset(fjson_object *object)
    {
        function::put(_object);
        _object = object;
    }

public:
    Data() : _object(nullptr) {}
    Data(const Data &that) : _object(function::get(that._object)) {}
    Data(Data &&that) noexcept : _object(std::exchange(that._object, nullptr)), _text(std::move(that._text)) {}
    Data &operator=(const Data &that)
    {
        if (this != &that) reset(function::get(that._object));
        return *this;
    }
    Data &operator=(Data &&that) noexcept
    {
        if (this != &that) reset(std::exchange(that._object, nullptr));
        return *this;
    }
    virtual ~Data() { function::put(_object); }

    fjson_object *object() const { return _object; }

    /**
     *  Sets a member, sharing the value; a value that is not an object first
     *  becomes a new empty object. Refused (false) when the value contains
     *  this object: a document never contains itself.
     */
    bool set(const char *name, const Data &value);

    // 0 for null; members, elements or bytes; the length of a scalar's JSON text
    size_t size() const;

    // null for JSON null; a string's text (valid while the string lives);
    // otherwise the spaced JSON text that Value::json writes, held by this
    // holder until its next c_str() or its end
    const char *c_str() const;

    /**
     *  The value as a number: a boolean 0 or 1, a double truncated toward
     *  zero, a string's leading decimal number clamped to the 32-bit range,
     *  everything else 0.
     */
    int64_t numeric() const;
};

}
