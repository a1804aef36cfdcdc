/*
 * Binds libmagic's functions by symbol name from the candidate library names, and keeps one
 * process-wide instance.
 */
#include "magic/lib_magic.h"

namespace Zorvane::Magic {

const char *const versions[] = {"libmagic.so", "libmagic.so.1", "libmagic.so.1.0", "libmagic.so.1.0.0", nullptr};

LibMagic::LibMagic(const char *const *candidates)
    : library(candidates), open(library, "magic_open"), close(library, "magic_close"),
      descriptor(library, "magic_descriptor"), file(library, "magic_file"), buffer(library, "magic_buffer"),
      load(library, "magic_load")
{}

const LibMagic &library()
{
    // Built on the first call, thread-safely under C++11 statics.
    static const LibMagic library;
    return library;
}

}
