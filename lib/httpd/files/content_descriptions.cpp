/*
 * Shares what is known about file contents across threads, keyed by a file's device, inode, size,
 * and modification and change times. It holds entity tags and types, and small contents, each
 * bounded by count, with the oldest dropped first. A claim marks one identity as being described
 * by one caller; destroying the claim releases it and tells every subscriber. All state sits
 * behind one mutex, and the methods ending in Locked expect it held.
 */
#include "httpd/files/content_descriptions.h"

#include <cstdint>
#include <ctime>

namespace Zorvane::Httpd {

ContentIdentity::ContentIdentity(const struct stat &status)
    : device(status.st_dev), inode(status.st_ino), size(status.st_size), seconds(status.st_mtim.tv_sec),
      nanoseconds(status.st_mtim.tv_nsec), changeSeconds(status.st_ctim.tv_sec),
      changeNanoseconds(status.st_ctim.tv_nsec)
{}

bool ContentIdentity::settled() const
{
    // the clock the kernel stamps changes with, read without a system call
    timespec now;
    // If the clock cannot be read, the content is taken as unsettled.
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
    // Strictly more than settledSeconds must have passed since the last change.
    return now.tv_sec - changeSeconds > settledSeconds;
}

bool ContentIdentity::operator==(const ContentIdentity &other) const
{
    return inode == other.inode && size == other.size && nanoseconds == other.nanoseconds &&
           changeNanoseconds == other.changeNanoseconds && seconds == other.seconds &&
           changeSeconds == other.changeSeconds && device == other.device;
}

size_t ContentIdentity::Hash::operator()(const ContentIdentity &identity) const
{
    // every field mixed in: files of one directory differ in few bits of their inodes and times
    uint64_t hash = 0x9e3779b97f4a7c15ULL;
    for (uint64_t field : {static_cast<uint64_t>(identity.device), static_cast<uint64_t>(identity.inode),
                           static_cast<uint64_t>(identity.size), static_cast<uint64_t>(identity.seconds),
                           static_cast<uint64_t>(identity.nanoseconds), static_cast<uint64_t>(identity.changeSeconds),
                           static_cast<uint64_t>(identity.changeNanoseconds)}) {
        // Each field is folded into the running value, which is then multiplied and shifted, so a
        // change in any field spreads over all bits.
        hash ^= field + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
        hash *= 0xbf58476d1ce4e5b9ULL;
        hash ^= hash >> 31;
    }
    return static_cast<size_t>(hash);
}

ContentDescriptions &ContentDescriptions::instance()
{
    // Created once and never deleted, so it stays valid to the end of the process.
    static ContentDescriptions *descriptions = new ContentDescriptions();
    return *descriptions;
}

// Runs whether or not keep was called, so a claimant that fails still frees the identity.
ContentDescriptions::Claim::~Claim() { _owner.release(_identity); }

bool ContentDescriptions::knownLocked(const ContentIdentity &identity, bool typed, std::string &text)
{
    const Description *found = _described.find(identity);
    // An entry may hold a tag without a type, or the reverse; only a part that was kept counts.
    if (found == nullptr || !(typed ? found->typed : found->tagged)) return false;
    text = typed ? found->type : found->tag;
    return true;
}

void ContentDescriptions::Claim::keep(const std::string &tag, const std::string &type)
{
    std::lock_guard<std::mutex> lock(_owner._mutex);
    _owner.keepLocked(_identity, false, tag);
    // Tag and type are kept under one lock, so no reader sees one without the other from this
    // call.
    _owner.keepLocked(_identity, true, type);
}

void ContentDescriptions::keepLocked(const ContentIdentity &identity, bool typed, const std::string &text)
{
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
    // told under the lock: none is told after its unsubscribe() returned
    for (const auto &[number, told] : _subscribers) told();
}

std::unique_ptr<ContentDescriptions::Claim> ContentDescriptions::claim(const ContentIdentity &identity)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A second claim on a claimed identity gets null until the first claim is released.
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
    // Numbers start at 1 and only grow, so none is given out twice.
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
    // Zero or a negative limit restores defaultWaitLimit.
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
    std::lock_guard<std::mutex> lock(_mutex);
    keepLocked(identity, std::move(content));
}

void ContentDescriptions::keepLocked(const ContentIdentity &identity, std::shared_ptr<const std::string> content)
{
    // A content larger than keptContent bytes is not kept at all.
    if (content->size() > keptContent) return;
    std::shared_ptr<const std::string> &kept = _contents.touch(identity);
    // An identity already holding content keeps it, and its bytes are not counted twice.
    if (kept) return;
    kept = std::move(content);
    _contentBytes += kept->size();
    // Drops the oldest contents until both the count limit and the keptContents byte total hold.
    while (_contents.size() > limit || _contentBytes > keptContents) {
        _contentBytes -= _contents.oldest()->size();
        _contents.dropOldest();
    }
}

}
