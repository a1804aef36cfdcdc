#pragma once
#include <cstdio>

#include "toolbox/io2_file.h"

namespace Zorvane::Toolbox {

/**
 *  Points a standard stream (stderr, stdout) at a file for the lifetime of
 *  the object. What the stream buffered before is flushed to the old target
 *  first, and what it buffered at the end goes to the file.
 */
class Stdio2File
{
private:
    FILE *_stream;
    Io2File _io;

    // flushes the stream, so that nothing buffered changes target
    static int flushed(FILE *stream);

public:
    // throws as Io2File does
    explicit Stdio2File(FILE *stream) : _stream(stream), _io(flushed(stream)) {}
    Stdio2File(FILE *stream, const char *path) : _stream(stream), _io(flushed(stream), path) {}

    Stdio2File(const Stdio2File &) = delete;
    Stdio2File &operator=(const Stdio2File &) = delete;
    virtual ~Stdio2File() { fflush(_stream); }

    bool open(const char *path)
    {
        fflush(_stream);
        return _io.open(path);
    }
};

}
