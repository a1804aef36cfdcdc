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

ContentDescriptions::Claim::~Claim() { _owner.release(_identity); }

std::string ContentDescriptions::Claim::made(bool typed, const std::function<std::string()> &make)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(_owner._mutex);
        if (_owner.knownLocked(_identity, typed, text)) return text;
    }
    text = make();
    _owner.keep(_identity, typed, text);
    return text;
}

bool ContentDescriptions::knownLocked(const ContentIdentity &identity, bool typed, std::string &text)
{
    const Description *found = _described.find(identity);
    if (found == nullptr || !(typed ? found->typed : found->tagged)) return false;
    text = typed ? found->type : found->tag;
    return true;
}

void ContentDescriptions::keep(const ContentIdentity &identity, bool typed, const std::string &text)
{
    std::lock_guard<std::mutex> lock(_mutex);
    Description &description = _described.touch(identity);
    (typed ? description.type : description.tag) = text;
    (typed ? description.typed : description.tagged) = true;
    // a flood of new contents costs the ones asked for longest ago, not those in use
    while (_described.size() > limit) _described.dropOldest();
}

void ContentDescriptions::release(const ContentIdentity &identity)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _claims.erase(identity);
    _released.notify_all();
    // told under the lock: none is told after its unsubscribe() returned
    for (const auto &[number, told] : _subscribers) told();
}

std::unique_ptr<ContentDescriptions::Claim> ContentDescriptions::await(const ContentIdentity &identity, bool typed,
                                                                       std::string &text)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // a content asked for by many clients at once is digested once: the
    // others wait for that answer, but not for as long as a huge file takes
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(_waitLimit);
    for (;;) {
        if (knownLocked(identity, typed, text)) return nullptr;
        if (_claims.insert(identity).second) return std::unique_ptr<Claim>(new Claim(*this, identity));
        if (_released.wait_until(lock, deadline) == std::cv_status::timeout && _claims.count(identity)) throw Busy();
    }
}

std::string ContentDescriptions::tag(const ContentIdentity &identity, const std::function<std::string()> &make)
{
    std::string text;
    // whatever make() does, the claim's end tells those waiting, and one of them takes over on failure
    std::unique_ptr<Claim> claim = await(identity, false, text);
    return claim ? claim->tag(make) : text;
}

std::string ContentDescriptions::type(const ContentIdentity &identity, const std::function<std::string()> &make)
{
    std::string text;
    std::unique_ptr<Claim> claim = await(identity, true, text);
    return claim ? claim->type(make) : text;
}

std::unique_ptr<ContentDescriptions::Claim> ContentDescriptions::claim(const ContentIdentity &identity)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_claims.insert(identity).second) return nullptr;
    return std::unique_ptr<Claim>(new Claim(*this, identity));
}

bool ContentDescriptions::claimed(const ContentIdentity &identity)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _claims.count(identity) > 0;
}

size_t ContentDescriptions::subscribe(std::function<void()> told)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _subscribers.emplace(++_subscriptions, std::move(told));
    return _subscriptions;
}

void ContentDescriptions::unsubscribe(size_t subscription)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _subscribers.erase(subscription);
}

void ContentDescriptions::waitLimit(double seconds)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _waitLimit = seconds > 0 ? seconds : defaultWaitLimit;
}

double ContentDescriptions::waitLimit()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _waitLimit;
}

bool ContentDescriptions::knownTag(const ContentIdentity &identity, std::string &tag)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return knownLocked(identity, false, tag);
}

bool ContentDescriptions::knownType(const ContentIdentity &identity, std::string &type)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return knownLocked(identity, true, type);
}

std::shared_ptr<const std::string> ContentDescriptions::knownContent(const ContentIdentity &identity)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const std::shared_ptr<const std::string> *found = _contents.find(identity);
    return found ? *found : nullptr;
}

void ContentDescriptions::keep(const ContentIdentity &identity, std::shared_ptr<const std::string> content)
{
    if (content->size() > keptContent) return;
    std::lock_guard<std::mutex> lock(_mutex);
    std::shared_ptr<const std::string> &kept = _contents.touch(identity);
    if (kept) return;
    kept = std::move(content);
    _contentBytes += kept->size();
    while (_contents.size() > limit || _contentBytes > keptContents) {
        _contentBytes -= _contents.oldest()->size();
        _contents.dropOldest();
    }
}

}
