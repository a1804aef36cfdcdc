#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "httpd/files/file.h"

namespace Zorvane::Httpd {

/**
 *  The files a thread served lately, kept open, so that a file served again
 *  costs one status and no open. A new file is opened for reading in the
 *  kernel's confined lookup (openat2 beneath the root's directory), which
 *  refuses every way out of the root on the way; a link at the end is
 *  looked up without opening (O_PATH) and reopened, for its target's name.
 *  The root and the file are checked afresh at every
 *  request by the identity of what their paths name now: a kept descriptor
 *  serves only the same file. A name in the root's own directory needs no
 *  more than one status of the root's path and the name joined, the name
 *  not followed: the kept descriptor holds its file, so no other can have
 *  its identity, and a root that names another directory now finds another
 *  file there or none. What this cannot
 *  confirm (a path that leaves the root on the way, an absolute symbolic
 *  link, anything but a regular file, a kernel without openat2) is left to
 *  the caller's own resolution, which gives the answer. One per thread
 *  (local()); bounded, and what was not used for inactiveSeconds is closed.
 */
class OpenFiles
{
public:
    using Clock = std::chrono::steady_clock;

    /** roots and files kept at most: beyond, all are forgotten */
    static constexpr size_t limit = 256;

    /** a kept descriptor unused this long is closed (a deleted file then frees its space) */
    static constexpr int inactiveSeconds = 60;

private:
    struct Entry
    {
        std::shared_ptr<Descriptor> descriptor;
        dev_t device;
        ino_t inode;
        Clock::time_point used;

        /** a file named in the root's own directory: the root's path and the name joined; else empty */
        std::string path;

        /** the file's own name, whose extension gives its type: a link's target's, not the link's */
        std::string name;

        /** whether the status is that of the file or directory kept */
        bool holds(const struct stat &status) const { return device == status.st_dev && inode == status.st_ino; }
    };

    /** the roots' directories, opened with O_PATH, by the root's text */
    std::map<std::string, Entry> _roots;

    /** the files opened for reading, by root and path beneath it */
    std::map<std::pair<std::string, std::string>, Entry> _files;

    Clock::time_point _swept;

    /** the root's directory as its path names it now; -1 when there is none */
    int directory(const std::string &root, Clock::time_point now);

    /** closes what was not used for inactiveSeconds, looking at most every few seconds */
    void sweep(Clock::time_point now);

    /** the regular file a link at the path's end leads to beneath the directory, open for reading; null when none */
    static std::shared_ptr<Descriptor> followed(int directory, const std::string &relative, struct stat &status);

public:
    OpenFiles() : _swept(Clock::now()) {}
    OpenFiles(const OpenFiles &) = delete;
    OpenFiles &operator=(const OpenFiles &) = delete;
    virtual ~OpenFiles() = default;

    /** the one of the calling thread */
    static OpenFiles &local();

    /**
     *  The regular file that the percent-decoded path names beneath root,
     *  open for reading, with its status now and its own name (for its
     *  type); null when this cannot tell, and the caller must resolve the
     *  path itself. Shared: a transfer keeps it open after the cache let it go.
     */
    std::shared_ptr<Descriptor> find(const std::string &root, const std::string &decoded, struct stat &status,
                                     std::string &name);
};

}
