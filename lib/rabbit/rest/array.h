#pragma once
#include <cstddef>

#include "json/value.h"

namespace Zorvane::Rabbit::Rest {

/**
 *  A listing of the management API: the JSON answer, normally an array of
 *  objects, each one element of type T. Shares the JSON value; copyable.
 *  An answer that is not an array has no elements.
 */
template <typename T> class Array
{
public:
    explicit Array(const JSON::Value &value) : _value(value) {}
    virtual ~Array() = default;

    const JSON::Value &value() const { return _value; }

    size_t size() const { return _value.type() == JSON::Type::Array ? _value.size() : 0; }
    bool empty() const { return size() == 0; }

    /** the element at the position; its value is JSON null past the end */
    T operator[](size_t position) const { return T(_value.element(position)); }

private:
    JSON::Value _value;
};

}
