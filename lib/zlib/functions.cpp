#include "zlib/functions.h"

#include "dynamic/function.h"
#include "dynamic/lasting.h"
#include "dynamic/library.h"

namespace Zorvane::Zlib {

const char *const versions[] = {"libz.so", "libz.so.1", "libz.so.1.2.11", "libz.so.1.2.8", "libz.so.1.2.3.4", nullptr};

namespace {

/**
 *  What the initialisation macros pass for zlib to check that caller and
 *  library agree: any 1.x zlib accepts this version, and the stream layout
 *  must have this size.
 */
constexpr const char *streamVersion = "1.2.11";
constexpr int streamSize = 112;
static_assert(sizeof(z_stream) == streamSize, "zlib's stream layout differs from the one we announce");

// zlib and its functions are never unloaded: a log's last pass at exit
// may still compress a file
Dynamic::Library &library()
{
    static auto &library = Dynamic::lasting<Dynamic::Library>(versions);
    return library;
}

}

bool valid() { return library().valid(); }

int macroDeflateInit2(z_stream *stream, int level, int method, int windowBits, int memLevel, int strategy)
{
    static const auto &func =
        Dynamic::lasting<const Dynamic::Function<int(z_stream *, int, int, int, int, int, const char *, int)>>(
            library(), "deflateInit2_");
    return func(stream, level, method, windowBits, memLevel, strategy, streamVersion, streamSize);
}

int deflate(z_stream *stream, int flush)
{
    static const auto &func = Dynamic::lasting<const Dynamic::Function<int(z_stream *, int)>>(library(), "deflate");
    return func(stream, flush);
}

int deflateEnd(z_stream *stream)
{
    static const auto &func = Dynamic::lasting<const Dynamic::Function<int(z_stream *)>>(library(), "deflateEnd");
    return func(stream);
}

int macroInflateInit2(z_stream *stream, int windowBits)
{
    static const auto &func =
        Dynamic::lasting<const Dynamic::Function<int(z_stream *, int, const char *, int)>>(library(), "inflateInit2_");
    return func(stream, windowBits, streamVersion, streamSize);
}

int inflate(z_stream *stream, int flush)
{
    static const auto &func = Dynamic::lasting<const Dynamic::Function<int(z_stream *, int)>>(library(), "inflate");
    return func(stream, flush);
}

int inflateEnd(z_stream *stream)
{
    static const auto &func = Dynamic::lasting<const Dynamic::Function<int(z_stream *)>>(library(), "inflateEnd");
    return func(stream);
}

}
