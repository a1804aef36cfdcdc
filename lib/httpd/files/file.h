#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "httpd/files/content_descriptions.h"
#include "httpd/files/transfer_connection.h"

namespace Zorvane::Magic {
class Cookie;
}

namespace Zorvane::Httpd {

class Features;

/** an open descriptor, closed by the destructor */
class Descriptor
{
private:
    int _fd;

public:
    explicit Descriptor(int fd = -1) : _fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    virtual ~Descriptor();

    int fd() const { return _fd; }
};

/**
 *  What a path names beneath a root, looked up once (Beneath) and held by
 *  its descriptor, so that its status and every later open are of that
 *  very file whatever takes the path's place meanwhile.
 */
class Realpath
{
private:
    Descriptor _found;
    struct stat _status;

public:
    /** the relative path beneath root; std::runtime_error with the C library's text when there is none */
    Realpath(const std::string &root, const std::string &relative);
    Realpath(const Realpath &) = delete;
    Realpath &operator=(const Realpath &) = delete;
    virtual ~Realpath() = default;

    const struct stat &status() const { return _status; }

    /** the O_PATH descriptor of what was found */
    int fd() const { return _found.fd(); }
};

/**
 *  A regular file found beneath a root (its Realpath), which open() opens
 *  for reading; and the steps by which FileTransfer answers with such a
 *  file: the path's decoding and lookup beneath the root, the description
 *  of its content (entity tag and type), whether the client's copy is
 *  current, and the response head (200, or 304 for a current copy).
 */
class File
{
private:
    const Realpath &_realpath;

public:
    /** the body of every 404 answer: it names no system error */
    static constexpr const char *notFound = "not found";

    /** the piece read and written at a time */
    static constexpr size_t pieceSize = 65536;

    /** libmagic's flags for a MIME type with its charset */
    static constexpr int mimeFlags = 1040;

    /** a long digest asks at most this far apart whether its description is still wanted */
    static constexpr off_t wantedStep = 16 << 20;

    explicit File(const Realpath &realpath) : _realpath(realpath) {}
    virtual ~File() = default;

    /**
     *  Describes the open file's content under the claim: its entity tag
     *  (the digest) and its type, by the extension of the file's own name
     *  (a link's target's), else by the caller's libmagic cookie. Nothing is
     *  kept when the file is no longer the content claimed, or changes while
     *  it is read, or when wanted() says no between the pieces of the digest.
     */
    static void describe(ContentDescriptions::Claim &claim, int fd, const std::string &name, Magic::Cookie &cookie,
                         const std::function<bool()> &wanted);

    /**
     *  Describes the content under the claim at once, on the calling
     *  thread, when that costs no more than reading it: a content of up to
     *  one piece whose own name's extension gives its type. The
     *  description is kept and given in tag and type: the content read,
     *  described; null when another way is needed (libmagic, a larger
     *  content) or the content changed while read.
     */
    static std::shared_ptr<const std::string> describeAtOnce(ContentDescriptions::Claim &claim, int fd,
                                                             const std::string &name, std::string &tag,
                                                             std::string &type);

    /** the percent-decoded path without query or fragment; false for a bad escape or a NUL byte */
    static bool decode(const std::string &path, std::string &decoded);

    /**
     *  The regular file that the percent-decoded path names under root (the
     *  root or below it), looked up once; std::runtime_error for anything
     *  else, whose text is not for the client. Nothing is opened for
     *  reading: a FIFO is never waited for.
     */
    static std::unique_ptr<Realpath> resolve(const std::string &root, const std::string &path);

    /**
     *  Opens the file that was found for reading, through its descriptor and
     *  without blocking, and fills its status; std::runtime_error "not
     *  found" when it is not a regular file.
     */
    std::unique_ptr<Descriptor> open(struct stat &opened) const;

    /** whether the client's copy, by the request's tags and time, is the content with the tag */
    static bool current(const Features &features, const std::string &tag, const struct stat &opened);

    /**
     *  Buffers the response head: 304 without type when current, else 200
     *  with the type and the length. Returns the bytes taken.
     */
    static size_t head(TransferConnection &connection, const Features &features, const struct stat &opened,
                       const std::string &tag, bool current, const std::string &type);
};

}
