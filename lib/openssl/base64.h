#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::OpenSSL {

/** base64 (RFC 4648, with '=' fill) through OpenSSL's BIO chain */
class Base64
{
public:
    /** with newlines: lines of 64 characters, each ended by a newline; empty when a write fails or OpenSSL cannot make
     * its BIOs */
    static std::string encode(const char *data, size_t size, bool newlines);
};

}
