#pragma once
#include <cstddef>
#include <string>

#include "mime/fields/param_key.h"

namespace Zorvane::Mime {

/**
 *  The value of a parameter, read from the text after the equals sign: a
 *  quoted string or a token, decoded into UTF-8 when the key is extended and
 *  not sectioned. A copy: it does not point into the text.
 */
class ParamValue
{
private:
    std::string _value;
    size_t _size = 0;

    void token(const char *text, size_t length, bool strict);
    void decode();

public:
    ParamValue(const ParamKey &key, const char *text, size_t length, bool strict);
    /**
     *  What the constructor would throw for the text, or null when it reads,
     *  without a throw, and the bytes it takes: a list of millions of broken
     *  values costs no exception. Of a value decoded as it is read
     *  (extended, not sectioned) the charset is found where it stands; only
     *  a quoted one with something to unescape is copied for it.
     */
    static const char *refusal(const ParamKey &key, const char *text, size_t length, bool strict, size_t &size);
    // a value taken literally, not read from a text
    explicit ParamValue(std::string value) : _value(std::move(value)) {}
    virtual ~ParamValue() = default;

    const std::string &value() const { return _value; }
    void value(std::string value) { _value = std::move(value); }
    // the bytes consumed, quotes included
    size_t size() const { return _size; }
};

}
