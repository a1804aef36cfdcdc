#include "dns/decompressed.h"

#include <stdexcept>

#include <resolv.h>

namespace DNS {

Decompressed::Decompressed(const unsigned char *message, const unsigned char *end, const unsigned char *name)
{
    _consumed = ns_name_uncompress(message, end, name, _buffer, sizeof _buffer);
    if (_consumed < 0) throw std::runtime_error("failed to decompress name");
    if (_buffer[0] == '.' && _buffer[1] == '\0') _buffer[0] = '\0';
}

bool samename(const char *a, const char *b)
{
    // glibc marks ns_samename deprecated; it is the resolver library's comparison all the same
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return ns_samename(a, b) == 1;
#pragma GCC diagnostic pop
}

}
