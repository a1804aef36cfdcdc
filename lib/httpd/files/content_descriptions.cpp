#include "httpd/files/content_descriptions.h"

#include <chrono>
#include <tuple>

namespace Zorvane::Httpd {

ContentIdentity::ContentIdentity(const struct stat &status)
    : device(status.st_dev), inode(status.st_ino), size(status.st_size), seconds(status.st_mtim.tv_sec),
      nanoseconds(status.st_mtim.tv_nsec), changeSeconds(status.st_ctim.tv_sec),
      changeNanoseconds(status.st_ctim.tv_nsec)
{}

bool ContentIdentity::operator<(const ContentIdentity &other) const
{
    return std::tie(device, inode, size, seconds, nanoseconds, changeSeconds, changeNanoseconds) <
           std::tie(other.device, other.inode, other.size, other.seconds, other.nanoseconds, other.changeSeconds,
                    other.changeNanoseconds);
}

ContentDescriptions &ContentDescriptions::instance()
{
    static ContentDescriptions *descriptions = new ContentDescriptions();
    return *descriptions;
}

std::string ContentDescriptions::find(std::map<ContentIdentity, std::string> &known, std::set<ContentIdentity> &making,
                                      const ContentIdentity &identity, const std::function<std::string()> &make)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // a content asked for by many clients at once is digested once: the
    // others wait for that answer, but not for as long as a huge file takes
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(_waitLimit);
    for (;;) {
        auto found = known.find(identity);
        if (found != known.end()) return found->second;
        if (making.insert(identity).second) break;
        if (_made.wait_until(lock, deadline) == std::cv_status::timeout && making.count(identity)) throw Busy();
    }
    // whatever make() does, the waiting threads hear of it and one of them takes over on failure
    auto done = [&] {
        making.erase(identity);
        _made.notify_all();
    };
    std::string text;
    lock.unlock();
    try {
        // made outside the lock: other threads' files need not wait for this one
        text = make();
    } catch (...) {
        lock.lock();
        done();
        throw;
    }
    lock.lock();
    done();
    if (known.size() >= limit) known.clear();
    known.emplace(identity, text);
    return text;
}

bool ContentDescriptions::known(const std::map<ContentIdentity, std::string> &known, const ContentIdentity &identity,
                                std::string &text)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = known.find(identity);
    if (found == known.end()) return false;
    text = found->second;
    return true;
}

std::string ContentDescriptions::tag(const ContentIdentity &identity, const std::function<std::string()> &make)
{
    return find(_tags, _makingTags, identity, make);
}

std::string ContentDescriptions::type(const ContentIdentity &identity, const std::function<std::string()> &make)
{
    return find(_types, _makingTypes, identity, make);
}

void ContentDescriptions::waitLimit(double seconds)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _waitLimit = seconds > 0 ? seconds : defaultWaitLimit;
}

bool ContentDescriptions::knownTag(const ContentIdentity &identity, std::string &tag)
{
    return known(_tags, identity, tag);
}

bool ContentDescriptions::knownType(const ContentIdentity &identity, std::string &type)
{
    return known(_types, identity, type);
}

std::shared_ptr<const std::string> ContentDescriptions::knownContent(const ContentIdentity &identity)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _contents.find(identity);
    return found == _contents.end() ? nullptr : found->second;
}

void ContentDescriptions::keep(const ContentIdentity &identity, std::shared_ptr<const std::string> content)
{
    if (content->size() > keptContent) return;
    std::lock_guard<std::mutex> lock(_mutex);
    if (_contents.size() >= limit || _contentBytes + content->size() > keptContents) {
        _contents.clear();
        _contentBytes = 0;
    }
    if (_contents.emplace(identity, content).second) _contentBytes += content->size();
}

}
