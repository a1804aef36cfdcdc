/*
 * Flushes a stream and hands back its descriptor, so buffered output reaches the old target before
 * Io2File redirects it.
 */
#include "toolbox/stdio2_file.h"

namespace Zorvane::Toolbox {

int Stdio2File::flushed(FILE *stream)
{
    fflush(stream);
    return fileno(stream);
}

}
