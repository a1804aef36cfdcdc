#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Mime {

/**
 *  Where the charset and the data of an RFC 2231 value
 *  (charset'language'data) stand in it; the language is dropped. Throws "no
 *  charset found" or "no language found" when an apostrophe is missing.
 *  Copies nothing: a list may hold millions of such values.
 */
class ParamCharset
{
private:
    size_t _name = 0;
    size_t _data = 0;

public:
    ParamCharset(const char *value, size_t length);
    explicit ParamCharset(const std::string &value) : ParamCharset(value.data(), value.size()) {}
    virtual ~ParamCharset() = default;

    // what the constructor throws for the value, or null when it reads
    static const char *fault(const char *value, size_t length);
    static const char *fault(const std::string &value) { return fault(value.data(), value.size()); }

    // the length of the charset's name, at the start of the value
    size_t nameLength() const { return _name; }
    // where the data starts in the value
    size_t data() const { return _data; }
};

}
