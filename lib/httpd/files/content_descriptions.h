#pragma once
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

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

    explicit ContentIdentity(const struct stat &status);
    bool operator<(const ContentIdentity &other) const;
    bool operator==(const ContentIdentity &other) const { return !(*this < other) && !(other < *this); }
};

/**
 *  The entity tags and types of the contents served before, so that a file
 *  served again is neither digested nor given to libmagic (which is slow
 *  and serialised) again, and can be answered from the loop; and the
 *  contents of small files, so that one served again is not read again.
 *  Shared by the loops and the worker threads of the process; bounded, and
 *  forgotten whole when full.
 */
class ContentDescriptions
{
public:
    /** another thread's making of the same tag or type took longer than the wait limit */
    class Busy : public std::runtime_error
    {
    public:
        Busy() : std::runtime_error("busy") {}
    };

    /** the default seconds a thread waits for another thread's tag or type of the same content */
    static constexpr double defaultWaitLimit = 10.;

    /** a content kept is at most this long */
    static constexpr size_t keptContent = 16384;

    /** the contents kept hold at most this many bytes in all */
    static constexpr size_t keptContents = 8 << 20;

private:
    static constexpr size_t limit = 4096;
    std::mutex _mutex;
    std::map<ContentIdentity, std::string> _tags, _types;
    std::map<ContentIdentity, std::shared_ptr<const std::string>> _contents;
    size_t _contentBytes = 0;

    /** the contents whose tag or type a thread is making now */
    std::set<ContentIdentity> _makingTags, _makingTypes;

    /** told each time a tag or type was made, or its making failed */
    std::condition_variable _made;

    double _waitLimit = defaultWaitLimit;

    std::string find(std::map<ContentIdentity, std::string> &known, std::set<ContentIdentity> &making,
                     const ContentIdentity &identity, const std::function<std::string()> &make);
    bool known(const std::map<ContentIdentity, std::string> &known, const ContentIdentity &identity, std::string &text);

public:
    /** the one of the process, never destroyed (worker threads may outlive main) */
    static ContentDescriptions &instance();

    /**
     *  The tag or type kept, or the one make() gives (made outside the lock),
     *  kept. While one thread makes it for a content, the others asking for
     *  the same content wait for its answer instead of making it again, for
     *  the wait limit at most: then Busy.
     */
    std::string tag(const ContentIdentity &identity, const std::function<std::string()> &make);
    std::string type(const ContentIdentity &identity, const std::function<std::string()> &make);

    /** how long a thread waits for another's making of the same tag or type; any thread */
    void waitLimit(double seconds);

    /** the tag or type kept; false when none is */
    bool knownTag(const ContentIdentity &identity, std::string &tag);
    bool knownType(const ContentIdentity &identity, std::string &type);

    /** the content kept; null when none is */
    std::shared_ptr<const std::string> knownContent(const ContentIdentity &identity);

    /** keeps a content read whole while the file kept the identity; a long one is not kept */
    void keep(const ContentIdentity &identity, std::shared_ptr<const std::string> content);
};

}
