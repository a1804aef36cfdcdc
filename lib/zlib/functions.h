#pragma once
#include <zlib.h>

/**
 *  zlib's stream functions, bound by name from a zlib opened at run time on
 *  their first call (zlib's header is used for its types and constants only).
 *  A function that cannot be bound makes the call throw std::runtime_error
 *  "Method <name> not found <loader error>"; ask valid() first to avoid it.
 *  Any thread may call them, one thread per stream at a time.
 */
namespace Zorvane::Zlib {

/** the candidate file names of zlib, null-terminated */
extern const char *const versions[];

/** a zlib file was found and loaded */
bool valid();

/** zlib's deflateInit2 macro: deflateInit2_ with the version and stream size */
int macroDeflateInit2(z_stream *stream, int level, int method, int windowBits, int memLevel, int strategy);
int deflate(z_stream *stream, int flush);
int deflateEnd(z_stream *stream);

/** zlib's inflateInit2 macro: inflateInit2_ with the version and stream size */
int macroInflateInit2(z_stream *stream, int windowBits);
int inflate(z_stream *stream, int flush);
int inflateEnd(z_stream *stream);

}
