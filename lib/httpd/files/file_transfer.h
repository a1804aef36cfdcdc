#pragma once
#include <memory>
#include <string>

#include <sys/types.h>

#include "httpd/files/file.h"
#include "httpd/server/features.h"

namespace Zorvane::Httpd {

class Connection;

/**
 *  Answers a request with a file under a root from the connection's loop,
 *  without a thread, when the entity tag and type of its content are known
 *  already (ContentDescriptions); a content not yet described is left to a
 *  worker thread, which digests it and asks libmagic once. A content of up
 *  to one piece leaves with the head. A larger one on a plain socket follows
 *  the head by sendfile at once, and its rest as the socket becomes
 *  writable; through TLS it goes in pieces, its first with the head, so
 *  that a client that stops reading holds at most one piece in the server.
 *  Owned by its connection, which ends the response by the step each call
 *  returns; the transfer never ends or deletes the connection.
 */
class FileTransfer
{
public:
    enum class Step {
        done,    // the whole response is written or queued: finalize
        waiting, // wait() is pending: resume() on the socket's onWritable
        missing, // nothing written: answer 404
        unknown, // nothing written: the content must be described on a worker thread
        failed   // written in part (the file shrank, or the socket broke): close
    };

    /** the most sent from one writable report, so that one fast client does not hold the loop */
    static constexpr off_t roundLimit = 1 << 20;

private:
    Connection *_connection;
    const Features _features;
    /** shared with the thread's open files, which may let it go meanwhile */
    std::shared_ptr<Descriptor> _file;
    off_t _offset = 0;
    off_t _size = 0;

    /** sendfile refused this file or socket (TLS, or a file system without it): pieces through the socket */
    bool _pieces;

    /** the piece read for a write through the socket; allocated at its first use */
    std::unique_ptr<char[]> _piece;

    /** opens the file the path names under root, filling its status; null when there is none */
    std::shared_ptr<Descriptor> open(const std::string &root, const std::string &path, struct stat &opened);

    /** the head with up to one piece of content; unknown when the content changed while read */
    Step first(const struct stat &opened, const std::string &tag, const std::string &type);

    /** the head, then the content by sendfile in the same turn, for a plain socket and a content above one piece */
    Step whole(const struct stat &opened, const std::string &tag, const std::string &type);

    /** the first piece of the content, kept or read; null when the content changed while read */
    std::shared_ptr<const std::string> firstPiece(const struct stat &opened);

    Step sendfile();
    Step piece();

public:
    FileTransfer(Connection *connection, const Features &features);
    FileTransfer(const FileTransfer &) = delete;
    FileTransfer &operator=(const FileTransfer &) = delete;
    virtual ~FileTransfer() = default;

    /** resolves and opens the file, then writes what it can at once */
    Step start(const std::string &root, const std::string &path);

    /** those of the request answered */
    const Features &features() const { return _features; }

    /** sends more, after the socket became writable */
    Step resume();
};

}
