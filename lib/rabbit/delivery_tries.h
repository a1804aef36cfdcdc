#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>

namespace Zorvane::Rabbit {

/**
 *  How many times each delivery came back for want of memory, known by its
 *  body: a requeued delivery comes again with a new delivery tag, and the
 *  broker's redelivered flag says only that it came before, so the body
 *  (with its size) is what stays the same. Bodies are known by a SipHash
 *  under the process's key, so no sender can make its body share another
 *  one's count. At most capacity bodies are counted, the one counted
 *  first forgotten first; what it keeps per body is a few numbers.
 *
 *  Owned by the requeue back-off; main loop only.
 */
class DeliveryTries
{
public:
    /** the bodies counted at most */
    static constexpr size_t capacity = 4096;

    /** one more return of this body: how many it has had, this one included */
    unsigned add(std::string_view body);

    /** the body is settled for good: its count goes */
    void forget(std::string_view body) { _tries.erase(key(body)); }

    size_t size() const { return _tries.size(); }

private:
    // the keyed digest is the table's hash as it is: no sender can choose it
    struct Identity
    {
        size_t operator()(uint64_t key) const noexcept { return size_t(key); }
    };

    std::unordered_map<uint64_t, unsigned, Identity> _tries;
    // the keys in the order they were first counted
    std::deque<uint64_t> _order;

    static uint64_t key(std::string_view body);
};

}
