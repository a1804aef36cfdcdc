#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Mime {

/**
 *  The charset of an RFC 2231 value (charset'language'data); the language is
 *  dropped. Throws "no charset found" or "no language found" when an
 *  apostrophe is missing.
 */
class ParamCharset
{
private:
    std::string _name;
    size_t _data = 0;

public:
    explicit ParamCharset(const std::string &value);
    virtual ~ParamCharset() = default;

    // what the constructor throws for the value, or null when it reads
    static const char *fault(const std::string &value);

    const std::string &name() const { return _name; }
    // where the data starts in the value
    size_t data() const { return _data; }
};

}
