#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "httpd/files/content_descriptions.h"
#include "httpd/files/description_waiters.h"
#include "httpd/files/file.h"
#include "httpd/server/features.h"

namespace Zorvane::Httpd {

class Connection;

/**
 *  Answers a request with a file under a root from the connection's loop,
 *  never from a thread of its own, so that a client that reads slowly or
 *  not at all costs its connection and an open file, nothing more. The
 *  entity tag and type of a content (ContentDescriptions) are made once,
 *  by a worker thread that does nothing else (Describer); the request that
 *  found the content not described starts it, and it and every other
 *  request for that content wait on the loop until it ends, the others
 *  within the wait limit (then 503). A content of up to one piece leaves
 *  with the head. A larger one on a plain socket follows the head by
 *  sendfile at once, and its rest as the socket becomes writable; through
 *  TLS it goes in pieces, its first with the head, so that a client that
 *  stops reading holds at most one piece in the server. Owned by its
 *  connection, which ends the response by the step each call returns; the
 *  transfer never ends or deletes the connection.
 */
class FileTransfer
{
public:
    enum class Step {
        done,        // the whole response is written or queued: finalize
        waiting,     // wait() is pending: resume() on the socket's onWritable
        describing,  // nothing written: again() when a description ended, or on the idle check
        missing,     // nothing written: answer 404
        unavailable, // nothing written: no worker for the description, or the wait limit passed: answer 503
        failed       // written in part (the file shrank, or the socket broke): close
    };

    /** the most sent from one writable report, so that one fast client does not hold the loop */
    static constexpr off_t roundLimit = 1 << 20;

    /** the descriptions one request starts at most (its content changed, or describing it failed) */
    static constexpr int describeLimit = 3;

private:
    using Clock = std::chrono::steady_clock;

    Connection *_connection;

    /** told when a description ended while the request waits: the connection */
    DescriptionWaiters::Waiter *_waiter;

    const Features _features;
    std::string _root, _path;

    /** the content whose description the request waits for, and until when (none for the one that started it) */
    std::optional<ContentIdentity> _awaited;
    std::optional<Clock::time_point> _deadline;
    int _described = 0;

    /** among the waiters of the server, while it waits */
    std::unique_ptr<DescriptionWaiters::Place> _place;
    /** shared with the thread's open files, which may let it go meanwhile */
    std::shared_ptr<Descriptor> _file;
    off_t _offset = 0;
    off_t _size = 0;

    /** sendfile refused this file or socket (TLS, or a file system without it): pieces through the socket */
    bool _pieces;

    /** the piece read for a write through the socket; allocated at its first use */
    std::unique_ptr<char[]> _piece;

    /** opens the file the path names under root, filling its status; null when there is none */
    std::shared_ptr<Descriptor> open(struct stat &opened);

    /** opens the file and writes what it can at once, or has its content described */
    Step attempt(int changes);

    /** the content is not described: waits for the one describing it, or starts a description and waits */
    Step describe(const ContentIdentity &identity);

    /** the head with up to one piece of content; the file is looked at afresh when it changed while read */
    Step first(const struct stat &opened, const std::string &tag, const std::string &type, int changes);

    /** the head, then the content by sendfile in the same turn, for a plain socket and a content above one piece */
    Step whole(const struct stat &opened, const std::string &tag, const std::string &type);

    /** the first piece of the content, kept or read; null when the content changed while read */
    std::shared_ptr<const std::string> firstPiece(const struct stat &opened);

    Step sendfile();
    Step piece();

public:
    FileTransfer(Connection *connection, DescriptionWaiters::Waiter *waiter, const Features &features);
    FileTransfer(const FileTransfer &) = delete;
    FileTransfer &operator=(const FileTransfer &) = delete;
    virtual ~FileTransfer() = default;

    /** resolves and opens the file, then writes what it can at once */
    Step start(const std::string &root, const std::string &path);

    /** those of the request answered */
    const Features &features() const { return _features; }

    /** sends more, after the socket became writable */
    Step resume();

    /** waits for a description (describing was the last step) */
    bool describing() const { return _place != nullptr; }

    /** after a description ended, or at the connection's idle check: looks again */
    Step again();
};

}
