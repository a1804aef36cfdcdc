/*
 * Turns OpenSSL error codes into exception texts; reason() serves both the Exception constructor
 * and pending().
 */
#include "openssl/exception.h"

#include <string>

#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

namespace {

std::string reason(unsigned long code)
{
    if (code == 0) return "Unknown error code";
    const char *text = ERR_reason_error_string(code);
    return text ? text : "Unknown error: error strings not loaded";
}

}

Exception::Exception(unsigned long code) : std::runtime_error(reason(code)) {}

std::string Exception::pending(const char *fallback)
{
    unsigned long code = ERR_get_error();
    // ERR_get_error also removes the code it returns from the queue.
    return code == 0 ? fallback : reason(code);
}

}
