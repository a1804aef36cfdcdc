#pragma once
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "event/handlers.h"
#include "event/timer_watcher.h"
#include "httpd/files/content_descriptions.h"
#include "httpd/files/description_waiters.h"
#include "httpd/files/file.h"
#include "httpd/files/transfer_connection.h"
#include "httpd/http/features.h"

namespace Zorvane::Event {
class Loop;
}

namespace Zorvane::Httpd {

/**
 *  Answers a request with a file under a root from the connection's loop,
 *  never from a thread of its own, so that a client that reads slowly or
 *  not at all costs its connection and an open file, nothing more. The
 *  entity tag and type of a content (ContentDescriptions) are made once,
 *  by a describing thread (Describers); the request that found the content
 *  not described queues it, and it and every other request for that
 *  content wait on the loop until it ends, the others within the wait limit
 *  (then 503). The transfer alone owns that wait: it is among the server's
 *  waiters, keeps the limit's timer, and tells its connection the step
 *  that ends the wait. A HEAD request gets the head alone. A content of up
 *  to one piece leaves with the head. A larger one on a plain socket follows the head by
 *  sendfile at once, and its rest as the socket becomes writable; through
 *  TLS it goes in pieces, its first with the head, so that a client that
 *  stops reading holds at most one piece in the server. Owned by its
 *  connection (TransferConnection, all it sees of it), which ends the
 *  response by the step each call returns; the transfer never ends or
 *  deletes the connection.
 */
class FileTransfer : private DescriptionWaiters::Waiter, private Event::TimerHandler
{
public:
    using Step = TransferStep;

    /** the most sent from one writable report, so that one fast client does not hold the loop */
    static constexpr off_t roundLimit = 1 << 20;

    /** the descriptions one request starts at most (its content changed, or describing it failed) */
    static constexpr int describeLimit = 3;

private:
    TransferConnection *_connection;

    /** the server's, where the request waits for a description */
    DescriptionWaiters &_waiters;
    Event::Loop *_loop;

    const Features _features;
    std::string _root, _path;

    /** the content whose description the request waits for */
    std::optional<ContentIdentity> _awaited;

    /** runs while the request waits for another's description: the wait limit */
    Event::TimerWatcher _limit;
    int _described = 0;

    /** lives while the description this request queued is wanted: its end drops it */
    std::shared_ptr<const void> _interest;

    /** among the waiters of the server, while it waits */
    std::unique_ptr<DescriptionWaiters::Place> _place;

    /**
     *  The describing threads' queue was full: the request keeps its place
     *  among the waiters (first come, first queued) and asks again as
     *  descriptions end, within the wait limit, instead of being refused.
     */
    bool _crowded = false;
    /** shared with the thread's open files, which may let it go meanwhile */
    std::shared_ptr<Descriptor> _file;
    /** the file's own name (a link's target's), whose extension gives its type */
    std::string _name;
    off_t _offset = 0;
    off_t _size = 0;

    /** sendfile refused this file or socket (TLS, or a file system without it): pieces through the socket */
    bool _pieces;

    /** the piece read for a write through the socket; allocated at its first use */
    std::unique_ptr<char[]> _piece;

    /** opens the file the path names under root, filling its status and its name; null when there is none */
    std::shared_ptr<Descriptor> open(struct stat &opened);

    /** opens the file and writes what it can at once, or has its content described */
    Step attempt(int changes);

    /** answers with the file opened, or has its content described */
    Step answer(const struct stat &opened, int changes);

    /** answers with the file opened and described; its content when it was read whole already, else null */
    Step respond(const struct stat &opened, const std::string &tag, const std::string &type,
                 std::shared_ptr<const std::string> content, int changes);

    /** the content is not described: waits for the one describing it, or starts a description and waits */
    Step describe(const struct stat &opened);

    /**
     *  The head with up to one piece of content (the one given, or the one
     *  kept or read); the file is looked at afresh when it changed while read
     */
    Step first(const struct stat &opened, const std::string &tag, const std::string &type,
               std::shared_ptr<const std::string> content, int changes);

    /** the head, then the content by sendfile in the same turn, for a plain socket and a content above one piece */
    Step whole(const struct stat &opened, const std::string &tag, const std::string &type);

    /** the first piece of the content, kept or read; null when the content changed while read */
    std::shared_ptr<const std::string> firstPiece(const struct stat &opened);

    Step sendfile();
    Step piece();

    /** after a description ended: looks again */
    Step again();

    // DescriptionWaiters::Waiter: some description ended
    void onDescribed() override;

    /** the describing threads' queue is full: the request waits for a turn (Step::describing) */
    Step crowded();

    // TimerHandler: the wait limit passed
    void onExpired() override;

    /** a wait ended with the step: the owner hears of it unless the request still waits */
    void report(Step step);

public:
    /** waiters and loop are the server's, and outlive the transfer */
    FileTransfer(TransferConnection *connection, DescriptionWaiters &waiters, Event::Loop *loop,
                 const Features &features);
    FileTransfer(const FileTransfer &) = delete;
    FileTransfer &operator=(const FileTransfer &) = delete;
    virtual ~FileTransfer() = default;

    /** resolves and opens the file, then writes what it can at once */
    Step start(const std::string &root, const std::string &path);

    /** those of the request answered */
    const Features &features() const { return _features; }

    /** sends more, after the socket became writable */
    Step resume();

    /** the content goes out: what the client does not take counts as its stall */
    bool sending() const { return _place == nullptr; }
};

}
