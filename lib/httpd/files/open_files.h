#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/stat.h>

#include "httpd/files/file.h"
#include "toolbox/keyed_hash.h"

namespace Zorvane::Httpd {

/**
 *  The files a thread served lately, kept open, so that a file served again
 *  costs one status and no open. A new file is opened for reading in the
 *  kernel's confined lookup (openat2 beneath the root's directory), which
 *  refuses every way out of the root on the way; a link at the end is
 *  looked up without opening (O_PATH) and reopened, for its target's name.
 *  The root and the file are checked afresh by the identity of what their
 *  paths name now: a kept descriptor serves only the same file. A name in
 *  the root's own directory needs no more than one status of the root's
 *  path and the name joined, the name not followed: the kept descriptor
 *  holds its file, so no other can have its identity, and a root that
 *  names another directory now finds another file there or none. The
 *  root's own status is taken at most once per tick of the coarse clock
 *  (a few milliseconds) for the files not kept that are asked for
 *  meanwhile, and afresh for a kept file that its one status did not
 *  confirm and whenever a lookup beneath the kept root finds nothing: a
 *  root swapped for another directory is seen at once by a request for a
 *  file kept or missing, and by every request a tick later. What
 *  this cannot confirm (a path that leaves the root on the way, an absolute
 *  symbolic link, anything but a regular file, a kernel without openat2)
 *  is left to the caller's own resolution, which gives the answer. One per
 *  thread (local()); bounded, and what was not used for inactiveSeconds is
 *  closed.
 */
class OpenFiles
{
public:
    using Clock = std::chrono::steady_clock;

    /** files kept at most, all roots together: beyond, all are forgotten */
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

        /** a file named in the root's own directory: confirmed by one status of the root's path and the name */
        bool joined = false;

        /** the file's own name, whose extension gives its type, when a link led to it; else the path asked for */
        std::string name;

        /** whether the status is that of the file or directory kept */
        bool holds(const struct stat &status) const { return device == status.st_dev && inode == status.st_ino; }
    };

    /** hashes a path whether held as a string or looked for as a view; keyed, as requests choose the paths */
    using PathHash = Toolbox::KeyedHash;
    using Files = std::unordered_map<std::string, Entry, PathHash, std::equal_to<>>;

    /** a root's directory, opened with O_PATH, and the files kept beneath it by their path */
    struct Root
    {
        Entry directory;
        /** the coarse clock's tick in which the root's path last named the directory kept */
        int64_t confirmed = -1;
        Files files;
    };

    /** by the root's text */
    std::unordered_map<std::string, Root, PathHash, std::equal_to<>> _roots;
    size_t _kept = 0;
    Clock::time_point _swept;

    /** the root's path and a name joined, built in place */
    std::string _joined;

    /**
     *  The root's directory as its path names it now, or as it did earlier
     *  in this tick of the coarse clock unless fresh; -1 when there is none.
     *  looked tells whether its path was looked at in this call.
     */
    int directory(const std::string &root, Clock::time_point now, bool fresh, bool &looked);

    /** closes what was not used for inactiveSeconds, looking at most every few seconds */
    void sweep(Clock::time_point now);

    /** the kept file, when one status of its joined path confirms it; null otherwise */
    Entry *confirmed(const std::string &root, Root &kept, std::string_view relative, struct stat &status);

    /**
     *  The regular file the path names beneath the root's directory (looked
     *  at afresh when stale, or when the name is missing beneath that of an
     *  earlier tick), open; null when none. rooted: the root has a directory.
     */
    std::shared_ptr<Descriptor> lookup(const std::string &root, const std::string &path, Clock::time_point now,
                                       bool stale, struct stat &status, std::string &name, bool &rooted);

    /** what the lookup found for the path beneath a root with a directory, kept, or a kept file that is gone forgotten
     */
    std::shared_ptr<Descriptor> remember(const std::string &root, const std::string &path,
                                         std::shared_ptr<Descriptor> file, const struct stat &status, std::string &name,
                                         Clock::time_point now);

    /** the regular file the path names beneath the directory, opened in the lookup itself; null when none */
    static std::shared_ptr<Descriptor> opened(int directory, const std::string &relative, struct stat &status,
                                              std::string &name);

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
