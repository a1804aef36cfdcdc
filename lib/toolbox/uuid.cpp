#include "toolbox/uuid.h"
#include "dynamic/function.h"

namespace Zorvane::Toolbox {

const char *const versions[] = {"libuuid.so", "libuuid.so.1", "libuuid.so.1.3", "libuuid.so.1.3.0", nullptr};

const Dynamic::Library &library()
{
    static const Dynamic::Library lib(versions);
    return lib;
}

namespace Uuid {

bool valid() { return library().valid(); }

void generate(unsigned char *uuid)
{
    // a failed binding throws out of the initialiser and is tried again next time
    static const Dynamic::Function<void(unsigned char *)> function(library(), "uuid_generate");
    function(uuid);
}

void unparse(unsigned char *uuid, char *text)
{
    static const Dynamic::Function<void(const unsigned char *, char *)> function(library(), "uuid_unparse");
    function(uuid, text);
}

}

}
