#include "httpd/files/file_transfer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <stdexcept>

#include <sys/sendfile.h>
#include <unistd.h>

#include "event/loop.h"
#include "httpd/files/beneath.h"
#include "httpd/files/content_descriptions.h"
#include "httpd/files/describers.h"
#include "httpd/files/open_files.h"
#include "httpd/http/method.h"

namespace Zorvane::Httpd {

namespace {

/**
 *  SIGPIPE held back on the sending thread from its first sendfile on:
 *  unlike send, sendfile has no flag against the signal, and a client that
 *  went away must not end the process. Held for good rather than around
 *  each call, which cost two system calls per file; threads the thread
 *  starts afterwards inherit it, which only turns a broken pipe of theirs
 *  into an error code. The signal a broken send raises is taken away
 *  unseen, so that none waits for a later change of the mask, unless the
 *  thread held SIGPIPE back before (then it is the thread's own business).
 */
class PipeSignal
{
private:
    enum class Hold { unknown, mine, theirs };
    static thread_local Hold _hold;

    static sigset_t pipe()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        return set;
    }

public:
    /** before a sendfile: a system call on the thread's first one only */
    static void hold()
    {
        if (_hold != Hold::unknown) return;
        const sigset_t set = pipe();
        sigset_t old;
        pthread_sigmask(SIG_BLOCK, &set, &old);
        _hold = sigismember(&old, SIGPIPE) ? Hold::theirs : Hold::mine;
    }

    /** a sendfile met a closed connection */
    static void broken()
    {
        if (_hold != Hold::mine) return;
        const sigset_t set = pipe();
        const timespec none{0, 0};
        sigtimedwait(&set, nullptr, &none);
    }
};

thread_local PipeSignal::Hold PipeSignal::_hold = PipeSignal::Hold::unknown;

}

FileTransfer::FileTransfer(TransferConnection *connection, DescriptionWaiters &waiters, Event::Loop *loop,
                           const Features &features)
    : _connection(connection), _waiters(waiters), _loop(loop), _features(features), _limit(this, 0.), _pieces(false)
{}

FileTransfer::Step FileTransfer::start(const std::string &root, const std::string &path)
{
    _root = root;
    _path = path;
    return attempt(0);
}

FileTransfer::Step FileTransfer::attempt(int changes)
{
    struct stat opened;
    _file = open(opened);
    if (!_file) return Step::missing;
    return answer(opened, changes);
}

FileTransfer::Step FileTransfer::answer(const struct stat &opened, int changes)
{
    ContentDescriptions &known = ContentDescriptions::instance();
    const ContentIdentity identity(opened);
    std::string tag, type;
    if (!known.knownTag(identity, tag)) return describe(opened);
    // the client's copy still current is answered without the type
    if (!File::current(_features, tag, opened) && !known.knownType(identity, type)) return describe(opened);
    return respond(opened, tag, type, nullptr, changes);
}

FileTransfer::Step FileTransfer::respond(const struct stat &opened, const std::string &tag, const std::string &type,
                                         std::shared_ptr<const std::string> content, int changes)
{
    if (File::current(_features, tag, opened)) {
        File::head(*_connection, _features, opened, tag, true, type);
        _connection->content(nullptr, 0);
        return Step::done;
    }
    if (_features.method() == Method::head) {
        // the head a GET gets, without its content
        File::head(*_connection, _features, opened, tag, false, type);
        _connection->content(nullptr, 0);
        return Step::done;
    }
    _size = opened.st_size;
    if (_size <= static_cast<off_t>(File::pieceSize)) return first(opened, tag, type, std::move(content), changes);
    // asked only for a file that needs more than one piece: through TLS it goes in pieces
    _pieces = _pieces || _connection->plain() < 0;
    if (_pieces) return first(opened, tag, type, std::move(content), changes);
    return whole(opened, tag, type);
}

FileTransfer::Step FileTransfer::describe(const struct stat &opened)
{
    ContentDescriptions &known = ContentDescriptions::instance();
    const ContentIdentity identity(opened);
    std::unique_ptr<ContentDescriptions::Claim> claim = known.claim(identity);
    if (claim) {
        // the content's description failed, or it changed each time it was read
        if (!_crowded && ++_described > describeLimit) return Step::unavailable;
        // a small file typed by its name costs less to describe than a thread's turn: it leaves at once
        std::string tag, type;
        if (std::shared_ptr<const std::string> content = File::describeAtOnce(*claim, _file->fd(), _name, tag, type)) {
            claim.reset();
            // the file as opened, described now: answered with what was read
            return respond(opened, tag, type, std::move(content), 0);
        }
    }
    // among the waiters before the description can end, so that its end is heard
    if (!_place)
        _place = std::make_unique<DescriptionWaiters::Place>(_waiters, static_cast<DescriptionWaiters::Waiter *>(this));
    _awaited = identity;
    if (claim) {
        _interest = std::make_shared<int>(0);
        if (!Describers::instance().describe(std::move(claim), _file, _name, _interest)) return crowded();
        // the request that queued it waits for its own description however long the digest takes
        _crowded = false;
        _limit.stop();
        return Step::describing;
    }
    // another's description ended before this request took its place: look again
    if (!known.claimed(identity)) return again();
    if (!_limit.running()) {
        _limit.delay(known.waitLimit());
        _limit.start(_loop->loop());
    }
    return Step::describing;
}

FileTransfer::Step FileTransfer::crowded()
{
    // other clients flood the describing threads: this request waits its
    // turn for their queue, within the wait limit, and keeps its place
    // among the waiters, so that it is not passed by later ones
    _interest.reset();
    _waiters.crowd();
    if (!_crowded) {
        _crowded = true;
        _limit.stop();
        _limit.delay(ContentDescriptions::instance().waitLimit());
        _limit.start(_loop->loop());
    }
    return Step::describing;
}

FileTransfer::Step FileTransfer::again()
{
    if (ContentDescriptions::instance().claimed(*_awaited)) return Step::describing;
    // a crowded request keeps its place and its wait limit while it asks again
    if (!_crowded) {
        _place.reset();
        _limit.stop();
    }
    _interest.reset();
    return attempt(0);
}

void FileTransfer::onDescribed()
{
    if (!_place) return;
    // the queue took no crowded request since the last end: neither would it take this one
    if (_crowded && _waiters.crowded()) return;
    report(again());
}

void FileTransfer::onExpired()
{
    if (!_place) return;
    if (_crowded) {
        // the describing threads stayed flooded for the whole wait: the client may ask again
        _crowded = false;
        _place.reset();
        return report(Step::unavailable);
    }
    // the description ended meanwhile, or the client may ask again
    if (!ContentDescriptions::instance().claimed(*_awaited)) return report(again());
    _place.reset();
    report(Step::unavailable);
}

void FileTransfer::report(Step step)
{
    // may destroy this: last thing done
    if (step != Step::describing) _connection->onTransfer(step);
}

std::shared_ptr<Descriptor> FileTransfer::open(struct stat &opened)
{
    std::string decoded;
    if (!File::decode(_path, decoded)) return nullptr;
    if (std::shared_ptr<Descriptor> kept = OpenFiles::local().find(_root, decoded, opened, _name)) return kept;
    // the kernel's confined lookup could not tell: the path is resolved by the walk that follows no link
    try {
        std::unique_ptr<Realpath> target = File::resolve(_root, _path);
        std::shared_ptr<Descriptor> file = File(*target).open(opened);
        _name = Beneath::name(file->fd());
        return file;
    } catch (const std::runtime_error &) {
        return nullptr;
    }
}

std::shared_ptr<const std::string> FileTransfer::firstPiece(const struct stat &opened)
{
    ContentDescriptions &known = ContentDescriptions::instance();
    const ContentIdentity identity(opened);
    const size_t size = static_cast<size_t>(std::min<off_t>(_size, File::pieceSize));
    const bool whole = size == static_cast<size_t>(_size);
    if (whole)
        if (std::shared_ptr<const std::string> kept = known.knownContent(identity)) return kept;
    auto content = std::make_shared<std::string>(size, '\0');
    ssize_t got = size > 0 ? ::pread(_file->fd(), content->data(), size, 0) : 0;
    if (got != static_cast<ssize_t>(size)) return nullptr;
    // a content changed since its status was taken may not match the tag
    struct stat after;
    if (!identity.settled() && (fstat(_file->fd(), &after) != 0 || !(ContentIdentity(after) == identity)))
        return nullptr;
    if (whole) known.keep(identity, content);
    return content;
}

FileTransfer::Step FileTransfer::first(const struct stat &opened, const std::string &tag, const std::string &type,
                                       std::shared_ptr<const std::string> content, int changes)
{
    if (!content) content = firstPiece(opened);
    // a content changed while read is looked at afresh, and described anew; one that never rests is not served
    if (!content) return changes < describeLimit ? attempt(changes + 1) : Step::unavailable;
    File::head(*_connection, _features, opened, tag, false, type);
    if (content->empty()) {
        _connection->content(nullptr, 0);
        return Step::done;
    }
    // the head and the first piece leave together, in one system call
    if (_connection->content(content->data(), content->size()) == 0) return Step::failed;
    _offset = static_cast<off_t>(content->size());
    if (_offset >= _size) return Step::done;
    return _connection->wait() ? Step::waiting : Step::failed;
}

FileTransfer::Step FileTransfer::whole(const struct stat &opened, const std::string &tag, const std::string &type)
{
    // the head alone, and the content after it from the page cache, never through user space
    File::head(*_connection, _features, opened, tag, false, type);
    _connection->content(nullptr, 0);
    // the content may not overtake a head the kernel did not take whole
    if (_connection->queued() > 0) return _connection->wait() ? Step::waiting : Step::failed;
    return sendfile();
}

FileTransfer::Step FileTransfer::resume()
{
    if (_place) return Step::describing;
    return _pieces ? piece() : sendfile();
}

FileTransfer::Step FileTransfer::sendfile()
{
    PipeSignal::hold();
    off_t sent = 0;
    while (_offset < _size && sent < roundLimit) {
        const size_t wanted = static_cast<size_t>(std::min(_size - _offset, roundLimit - sent));
        ssize_t result = ::sendfile(_connection->plain(), _file->fd(), &_offset, wanted);
        if (result > 0) {
            sent += result;
            _connection->handed(static_cast<size_t>(result));
            continue;
        }
        // the file shrank below the length announced
        if (result == 0) return Step::failed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        // a file system that cannot splice: the rest goes in pieces
        if ((errno == EINVAL || errno == ENOSYS) && sent == 0) {
            _pieces = true;
            return piece();
        }
        if (errno == EPIPE) PipeSignal::broken();
        return Step::failed;
    }
    if (_offset >= _size) return Step::done;
    return _connection->wait() ? Step::waiting : Step::failed;
}

FileTransfer::Step FileTransfer::piece()
{
    if (!_piece) _piece.reset(new char[File::pieceSize]);
    const size_t wanted = static_cast<size_t>(std::min<off_t>(_size - _offset, File::pieceSize));
    ssize_t got = ::pread(_file->fd(), _piece.get(), wanted, _offset);
    if (got <= 0) return Step::failed;
    // queued when the kernel does not take it all: at most one piece waits in the server
    if (_connection->send(_piece.get(), static_cast<size_t>(got)) == 0) return Step::failed;
    _offset += got;
    if (_offset >= _size) return Step::done;
    return _connection->wait() ? Step::waiting : Step::failed;
}

}
