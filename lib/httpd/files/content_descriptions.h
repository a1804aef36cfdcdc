#pragma once
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include <sys/stat.h>
#include <sys/types.h>

#include "httpd/files/recently_used.h"

namespace Zorvane::Httpd {

/**
 *  What identifies a file's content: a write changes the size, the
 *  modification time or the change time, and the change time cannot be set
 *  back, so a content rewritten with its old size and modification time is
 *  still told apart.
 */
struct ContentIdentity
{
    dev_t device;
    ino_t inode;
    off_t size;
    time_t seconds;
    long nanoseconds;
    time_t changeSeconds;
    long changeNanoseconds;

    /** a content unchanged this long is settled */
    static constexpr time_t settledSeconds = 2;

    explicit ContentIdentity(const struct stat &status);

    /**
     *  Whether the content was last changed well before now: any write from
     *  now on gives it a later change time, so what is read of it is either
     *  this content or, under this identity, never asked for again, and the
     *  read needs no second status. A content changed moments ago may be
     *  written again within the same tick of the file system's clock.
     */
    bool settled() const;
    bool operator==(const ContentIdentity &other) const;

    /** for the tables that find an identity by hash */
    struct Hash
    {
        size_t operator()(const ContentIdentity &identity) const;
    };
};

/**
 *  The entity tags and types of the contents served before, so that a file
 *  served again is neither digested nor given to libmagic (which is slow)
 *  again, and can be answered from the loop; and the contents of small
 *  files, so that one served again is not read again. Shared by the loops
 *  and the describing threads of the process; bounded, and when full it
 *  lets go of what was asked for longest ago, never of all.
 *
 *  One at a time describes a content: it holds the content's Claim. The
 *  others never block: claim() tells them no, and they wait on their loop
 *  until the subscribers hear that a claim ended, within the wait limit.
 */
class ContentDescriptions
{
public:
    /**
     *  The right to describe one content, held by one at a time. Its end
     *  (destruction, on any thread) tells the subscribers, whether or not
     *  a description was kept.
     */
    class Claim
    {
    private:
        ContentDescriptions &_owner;
        const ContentIdentity _identity;

        friend class ContentDescriptions;
        Claim(ContentDescriptions &owner, const ContentIdentity &identity) : _owner(owner), _identity(identity) {}

    public:
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        virtual ~Claim();

        const ContentIdentity &identity() const { return _identity; }

        /**
         *  The result of the claim, the one way to take it: keeps the
         *  whole description at once (one turn at the lock), so that no
         *  one finds the content tagged but not typed.
         */
        void keep(const std::string &tag, const std::string &type);
    };

    /** the default seconds a request waits for another's description of the same content */
    static constexpr double defaultWaitLimit = 10.;

    /** descriptions kept at most; beyond, the one asked for longest ago goes */
    static constexpr size_t limit = 4096;

    /** a content kept is at most this long */
    static constexpr size_t keptContent = 16384;

    /** the contents kept hold at most this many bytes in all */
    static constexpr size_t keptContents = 8 << 20;

private:
    struct Description
    {
        std::string tag, type;
        bool tagged = false, typed = false;
    };

    std::mutex _mutex;
    RecentlyUsed<ContentIdentity, Description, ContentIdentity::Hash> _described;
    RecentlyUsed<ContentIdentity, std::shared_ptr<const std::string>, ContentIdentity::Hash> _contents;
    size_t _contentBytes = 0;

    /** the contents one describes now */
    std::unordered_set<ContentIdentity, ContentIdentity::Hash> _claims;

    /** told each time a claim ended */
    std::map<size_t, std::function<void()>> _subscribers;
    size_t _subscriptions = 0;

    double _waitLimit = defaultWaitLimit;

    /** under the lock: the tag or type kept, which is now the most recently used */
    bool knownLocked(const ContentIdentity &identity, bool typed, std::string &text);
    void keepLocked(const ContentIdentity &identity, bool typed, const std::string &text);
    void keepLocked(const ContentIdentity &identity, std::shared_ptr<const std::string> content);
    void release(const ContentIdentity &identity);

public:
    /** the one of the process, never destroyed (worker threads may outlive main) */
    static ContentDescriptions &instance();

    /** the right to describe the content: null while another holds it */
    std::unique_ptr<Claim> claim(const ContentIdentity &identity);

    /** whether one describes the content now */
    bool claimed(const ContentIdentity &identity);

    /**
     *  Calls told, from the thread that ends it, after each claim ended, until
     *  unsubscribe() returns; told must not call back into this object. The
     *  number to unsubscribe with.
     */
    size_t subscribe(std::function<void()> told);
    void unsubscribe(size_t subscription);

    /** how long a request waits for another's description of the same content; any thread */
    void waitLimit(double seconds);
    double waitLimit();

    /** the tag or type kept, which is now the most recently used; false when none is */
    bool knownTag(const ContentIdentity &identity, std::string &tag);
    bool knownType(const ContentIdentity &identity, std::string &type);

    /** the content kept; null when none is */
    std::shared_ptr<const std::string> knownContent(const ContentIdentity &identity);

    /** keeps a content read whole while the file kept the identity; a long one is not kept */
    void keep(const ContentIdentity &identity, std::shared_ptr<const std::string> content);
};

}
