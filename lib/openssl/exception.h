#pragma once
#include <stdexcept>
#include <string>

namespace Zorvane::OpenSSL {

/** a failure of OpenSSL, carrying its reason text */
class Exception : public std::runtime_error
{
public:
    /** OpenSSL's reason text of an error code from ERR_get_error */
    explicit Exception(unsigned long code);

    /** a text of our own */
    explicit Exception(const char *text) : std::runtime_error(text) {}

    virtual ~Exception() = default;

    /** the text of the oldest error on OpenSSL's queue, or the fallback when it is empty */
    static std::string pending(const char *fallback);
};

}
