#include "toolbox/uuid.h"

#include "dynamic/function.h"
#include "dynamic/lasting.h"

namespace Zorvane::Toolbox {

const char *const versions[] = {"libuuid.so", "libuuid.so.1", "libuuid.so.1.3", "libuuid.so.1.3.0", nullptr};

// never destroyed, like the bindings made from it: keys may still be made
// while the process exits
const Dynamic::Library &library()
{
    static const auto &lib = Dynamic::lasting<const Dynamic::Library>(versions);
    return lib;
}

namespace Uuid {

bool valid() { return library().valid(); }

void generate(unsigned char *uuid)
{
    // a failed binding throws out of the initialiser and is tried again next time
    static const auto &function =
        Dynamic::lasting<const Dynamic::Function<void(unsigned char *)>>(library(), "uuid_generate");
    function(uuid);
}

void unparse(unsigned char *uuid, char *text)
{
    static const auto &function =
        Dynamic::lasting<const Dynamic::Function<void(const unsigned char *, char *)>>(library(), "uuid_unparse");
    function(uuid, text);
}

}

}
