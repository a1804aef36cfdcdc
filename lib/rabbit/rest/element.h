#pragma once
#include "json/value.h"
#include "rabbit/rest/array.h"

namespace Zorvane::Rabbit::Rest {

/**
 *  One object of a listing as the management API describes it; its members
 *  are the broker's and are read as they are ("name", "vhost", ...). Shares
 *  the JSON value; copyable.
 */
class Element
{
public:
    explicit Element(const JSON::Value &value) : _value(value) {}
    virtual ~Element() = default;

    const JSON::Value &value() const { return _value; }
    /** a member, JSON null when absent */
    JSON::Value operator[](const char *name) const { return _value.get(name); }

private:
    JSON::Value _value;
};

/** a virtual host of the broker */
class Vhost : public Element
{
public:
    using Element::Element;
};

/** a queue of the broker */
class Queue : public Element
{
public:
    using Element::Element;
};

/** the answer of Client::vhosts */
class Vhosts : public Array<Vhost>
{
public:
    using Array::Array;
};

/** the answer of Client::queues */
class Queues : public Array<Queue>
{
public:
    using Array::Array;
};

}
