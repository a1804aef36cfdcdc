#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Httpd {

/**
 *  The value of one "set-cookie" header: the form-encoded name, "=", the
 *  form-encoded value and, when there are attributes, "; " and the
 *  attributes unchanged (they are the server's own text, never a client's).
 */
class SetCookie
{
private:
    std::string _value;

public:
    SetCookie(const char *name, size_t namesize, const char *value, size_t valuesize, const char *attributes,
              size_t attributessize);
    virtual ~SetCookie() = default;

    const std::string &value() const { return _value; }
};

}
