#pragma once
#include <mutex>
#include <vector>

#include "dynamic/library.h"

namespace Zorvane::OpenSSL {

/**
 *  The one OpenSSL of the process: OpenSSL already in the process when its
 *  image provides "BIO_new", else the first libssl of the candidate list that
 *  loads. An OpenSSL of the 1.0 generation is initialised here and given a
 *  locking callback over one mutex per OpenSSL lock, so that the wrappers may
 *  be called from any thread; a 1.0 library that this object opened itself
 *  is cleaned up again at process exit. Later generations are asked to keep
 *  their state to the end of the process rather than free it at exit.
 *
 *  Only library() constructs it; it is never destroyed.
 */
class Library : public Dynamic::Library
{
private:
    /** one mutex per OpenSSL 1.0 lock, empty unless our callback is installed */
    std::vector<std::mutex> _locks;

    /** the loaded library offers the 1.0 interface and was set up for it */
    bool _legacy = false;

    void setup();
    void cleanup() noexcept;
    static void cleanupAtExit();

public:
    Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    virtual ~Library();

    /** the 1.0 flag, by which rows that differ between generations choose */
    bool legacy() const { return _legacy; }

    /** the number of mutexes of our own locking callback (0 when not ours) */
    size_t locks() const { return _locks.size(); }

    /** the lock table's entry n, for the locking callback */
    std::mutex &lock(int n) { return _locks[n]; }
};

/** the candidate file names of libssl, null-terminated, newest first */
extern const char *const versions[];

/** the process-wide OpenSSL binding, constructed on its first call */
Library &library();

/** the locking callback installed into OpenSSL 1.0: bit 1 of mode locks, else unlock */
void do_lock(int mode, int n, const char *file, int line);

}
