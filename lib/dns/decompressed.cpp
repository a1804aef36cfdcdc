#include "dns/decompressed.h"
#include <resolv.h>
#include <stdexcept>

namespace DNS {

Decompressed::Decompressed(const unsigned char *message, const unsigned char *end, const unsigned char *name)
{
    _consumed = ns_name_uncompress(message, end, name, _buffer, sizeof _buffer);
    if (_consumed < 0) throw std::runtime_error("failed to decompress name");
    if (_buffer[0] == '.' && _buffer[1] == '\0') _buffer[0] = '\0';
}

}
