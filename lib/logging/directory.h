#pragma once
#include <ctime>
#include <string>

#include "logging/line_format.h"
#include "logging/listener.h"

namespace Zorvane::Logging {

class Rotator;

/**
 *  Appends each line to a file in a directory and, when the rotator chain
 *  finds the file full, rotates: older files of the log move one number up,
 *  the current file becomes number 1, and a fresh current file takes the
 *  line. The history is the files named exactly name, name.N or name.N.gz;
 *  no other file of the directory is renamed or removed, and no file of the
 *  series is overwritten. Files are created with mode 0640 and never opened
 *  through a symbolic link; the log file must be a regular file owned by the
 *  effective user, and opening it never blocks. The rotators are not owned and must outlive the
 *  directory. Everything after construction runs on the log thread; a failed
 *  rotation leaves the line in the current file and is tried again with the
 *  next line. The lines of one pass of the log thread go to the file in one
 *  write at the end of the pass, so the file is complete up to the last pass.
 */
class Directory : public Listener
{
public:
    /**
     *  One file of the directory as the rotators see it; lives for one call.
     */
    class File
    {
    protected:
        const Directory *_owner;

    public:
        explicit File(const Directory *owner) : _owner(owner) {}
        virtual ~File() = default;

        virtual const std::string &directory() const { return _owner->directory(); }
        // the file name without the directory
        virtual const std::string &name() const = 0;
        // 0 for the current file, n for the n-th older file
        virtual size_t index() const = 0;
        virtual size_t size() const = 0;
        virtual time_t modified() const = 0;
        // a new name in the same directory; never replaces an existing file
        virtual bool rename(const char *name) = 0;
        virtual bool remove() = 0;
    };

private:
    std::string _directory;
    std::string _name;
    // the current file, opened for appending; -1 when it could not be opened
    int _fd = -1;
    // the write position: 0 until the first line was written through this
    // descriptor, then the file's length (lines still pending included)
    size_t _position = 0;
    bool _positionKnown = false;
    size_t _openedSize = 0;
    // lines of the current pass, written at its end (or when this many bytes wait)
    static constexpr size_t pendingLimit = 1 << 16;
    std::string _pending;
    time_t _modified = 0;
    Rotator *_rotator;
    LineFormat _format;
    // the older files moved up but the current file could not follow: the
    // next rotation moves only the current file, so that retries never push
    // the history over its limit
    bool _retry = false;

    Directory(Log &log, std::string directory, std::string name, Rotator *rotator, int);
    void start();
    void close();
    void append(priority level, const std::string &text, double now);
    void release();
    void rotateSafely();
    bool moveHistory();
    std::string path() const { return _directory + "/" + _name; }

public:
    // from a path: the directory before its last "/", the file name after it
    Directory(Log &log, const char *path, Rotator *rotator);

    template <typename D, typename N>
    Directory(Log &log, const D &directory, const N &name, Rotator *rotator)
        : Directory(log, std::string(directory), std::string(name), rotator, 0)
    {}

    ~Directory() override;

    // opens the file for appending (mode 0640 when created, never through a
    // symbolic link, never blocking); true when it is open and a regular
    // file of the effective user
    bool open(const char *path);

    void write(const priority &level, const std::string &text) override;
    // the lines of a pass are written together when it ends
    void onPassed() override;
    void rotate();

    const std::string &directory() const { return _directory; }
    const std::string &name() const { return _name; }

    // whether a file name belongs to the series of a log name: name.N or name.N.gz
    static bool history(const std::string &name, const std::string &candidate);
};

}
