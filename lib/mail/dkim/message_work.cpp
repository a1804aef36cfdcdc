#include "mail/dkim/message_work.h"

#include <stdexcept>

#include "mail/dkim/canonical_body.h"
#include "openssl/public_key.h"
#include "resolver/records/dkim_record.h"

namespace Zorvane::Mime {

MessageWork::~MessageWork() = default;

MessageWork &MessageWork::of(const Object &object)
{
    if (auto *work = dynamic_cast<MessageWork *>(object.memo())) return *work;
    auto work = std::make_unique<MessageWork>(object);
    MessageWork &made = *work;
    object.memo(std::move(work));
    return made;
}

const HeaderIndex &MessageWork::index()
{
    if (!_index) _index.emplace(_object.header());
    return *_index;
}

const std::string &MessageWork::body(bool relaxed)
{
    std::optional<std::string> &body = _bodies[relaxed ? 1 : 0];
    if (!body) body = CanonicalizeBody::text(_object.body(), _object.bodySize(), relaxed);
    return *body;
}

const std::string &MessageWork::hash(bool relaxed, const Algorithm &algorithm, size_t count)
{
    auto key = std::make_tuple(relaxed, int(algorithm.value()), count);
    auto found = _hashes.find(key);
    if (found != _hashes.end()) return found->second;
    const std::string &text = body(relaxed);
    return _hashes.emplace(key, BodyHash(text.data(), text.size(), algorithm, count).value()).first->second;
}

std::shared_ptr<const OpenSSL::PublicKey> MessageWork::key(const std::string &data)
{
    // OpenSSL 3 takes far longer to read a key than to verify with it, and
    // the messages of one signer keep naming the same key: the last key read
    // on each thread is kept for the next message too
    thread_local std::string lastData;
    thread_local std::shared_ptr<const OpenSSL::PublicKey> lastKey;
    auto found = _keys.find(data);
    if (found == _keys.end()) {
        if (!lastKey || lastData != data) {
            lastKey.reset();
            try {
                lastKey = std::make_shared<const OpenSSL::PublicKey>(data.data(), data.size());
            } catch (const std::exception &) {
                _keys.emplace(data, nullptr);
                throw;
            }
            lastData = data;
        }
        found = _keys.emplace(data, lastKey).first;
    }
    if (!found->second) throw std::runtime_error("key data that does not read");
    return found->second;
}

const MessageWork::Lookup *MessageWork::lookup(const std::string &name) const
{
    auto found = _lookups.find(name);
    return found == _lookups.end() ? nullptr : &found->second;
}

const MessageWork::Lookup &MessageWork::lookup(const std::string &name, Lookup lookup)
{
    return _lookups.insert_or_assign(name, std::move(lookup)).first->second;
}

MessageWork::Clock::time_point MessageWork::deadline(double seconds)
{
    if (!_deadline)
        _deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return *_deadline;
}

}
