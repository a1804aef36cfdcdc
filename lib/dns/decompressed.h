#pragma once
#include <arpa/nameser.h>

namespace DNS {

/** a name expanded out of a message; the root is the empty text */
class Decompressed
{
private:
    char _buffer[NS_MAXDNAME] = {};
    int _consumed;

public:
    /** throws "failed to decompress name" */
    Decompressed(const unsigned char *message, const unsigned char *end, const unsigned char *name);
    virtual ~Decompressed() = default;

    operator const char *() const { return _buffer; }

    /** the bytes the name took in the message */
    int consumed() const { return _consumed; }
};

/** whether two names in text form are the same DNS name: letter case and a final dot do not matter */
bool samename(const char *a, const char *b);

}
